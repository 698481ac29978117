#pragma once

#include <string>

namespace nuvra::app {

// Opens and reveals files through the desktop's own tools. Paths travel as single arguments of a
// started program, never through a shell, so no name can change what runs.
namespace Launcher {

// Opens the file with its default application; an installed launcher is launched ("gio launch" on
// the file it resolves to). False when the tool could not be started, and for a launcher file that is
// not installed, which is never run (see InstalledLauncher).
bool open(const std::string& path);
// Shows the file in the file manager: its parent folder opened.
bool reveal(const std::string& path);

}  // namespace Launcher

}  // namespace nuvra::app
