#pragma once

#include <string>

namespace nuvra::app {

// Opens and reveals files through the desktop's own tools. Paths travel as single arguments of a
// started program, never through a shell, so no name can change what runs.
namespace Launcher {

// Opens the file with its default application ("gio launch" for a .desktop application). False when
// the tool could not be started.
bool open(const std::string& path);
// Shows the file in the file manager: its parent folder opened.
bool reveal(const std::string& path);

}  // namespace Launcher

}  // namespace nuvra::app
