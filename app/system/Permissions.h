#pragma once

#include <string>
#include <string_view>

namespace nuvra::app {

// Whether the process can reach the user's files, which the complete index needs. On a Linux desktop
// nothing stands between a program and its user's own files; only a sandbox does. Access is never
// widened beyond the user's own rights (see PrivilegeDrop), so this asks about confinement alone.
namespace Permissions {

// True unless the process runs confined: a Flatpak whose sandbox grants neither the host's nor the
// home's file systems, or a strictly confined snap that cannot open the user's home (the home
// interface not connected).
bool hasFullDiskAccess();

// For a Flatpak whose `/.flatpak-info` holds `flatpakInfo`: whether its `[Context]` `filesystems=` list
// grants `host` or `home` (read-only is enough for an index; a later `!host` takes it back).
bool flatpakReachesUserFiles(std::string_view flatpakInfo);
// The application id of that Flatpak (`[Application]` `name=`); empty when missing.
std::string flatpakAppId(std::string_view flatpakInfo);

// The application's id, as a Flatpak of it is named; what snapshots show in the grant command.
inline constexpr std::string_view snapshotAppId = "com.brindle.Nuvra";

// The command that lets the sandbox this process runs in reach the user's files, for the user to run
// in a terminal: "flatpak override --user --filesystem=host APP_ID", or for a snap "snap connect NAME:home";
// empty outside a sandbox, where there is nothing to grant.
std::string grantCommand();
// The Flatpak command for `appId`, quoted for a POSIX shell so that it pastes as one argument.
std::string flatpakGrantCommand(std::string_view appId);

// The absolute path of the running program (/proc/self/exe resolved); empty when it cannot be read.
std::string runningProgramPath();

}  // namespace Permissions
}  // namespace nuvra::app
