#pragma once

#include <string>

namespace nuvra::app {

// Whether the process may read every folder of the disk, which the complete index needs.
namespace Permissions {

// True when the effective capability set holds CAP_DAC_READ_SEARCH or CAP_DAC_OVERRIDE. The user id
// alone decides nothing: root whose capabilities were dropped (a bounding set, a container) is refused
// by the kernel like anyone else. Any error reading the set counts as no access.
bool hasFullDiskAccess();

// Whether the program file at `programPath` carries whole-disk reading as a file capability
// (cap_dac_read_search or cap_dac_override, permitted and effective): what the grant command writes.
// A running process never gains it; only a process started from the file afterwards does.
bool programFileGrantsAccess(const std::string& programPath);

// The command that grants the capability to the program at `programPath`, for the user to run:
// "sudo setcap cap_dac_read_search+ep '/path'". The path is quoted for a POSIX shell, so a path with
// spaces, quotes or `;` pastes as one argument and never as more commands.
std::string grantCommand(const std::string& programPath);

// The absolute path of the running program (/proc/self/exe resolved); empty when it cannot be read.
std::string runningProgramPath();

}  // namespace Permissions
}  // namespace nuvra::app
