#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra::app {

// Which launcher files may run. Whoever wrote a launcher chose its Exec= line, and it runs as the user
// who opens it: so only a launcher the system or the user installed runs, one inside an "applications"
// folder of the XDG data folders, owned by the user or root and writable by no one else. Any other
// launcher file (left in /tmp or on a shared drive by another user, or downloaded) is a document.
namespace InstalledLauncher {

// Whether the name is a launcher's: the extension "desktop", ASCII case folded, as the classifier
// reads it (the desktop's own MIME lookup folds case too).
bool isLauncherName(std::string_view path);

// The real path of the launcher to run when `path` leads to an installed launcher, through any
// symbolic links; nothing otherwise. The decision is about the file that would run, not the name shown.
std::optional<std::string> resolve(const std::string& path);

// A launcher file that is not installed: it is shown, never run.
bool isDocument(const std::string& path);

// The "applications" folders of $XDG_DATA_HOME and then $XDG_DATA_DIRS, with their defaults
// (~/.local/share, then /usr/local/share:/usr/share) when unset or empty; relative entries are ignored.
std::vector<std::string> applicationFolders();

}  // namespace InstalledLauncher

}  // namespace nuvra::app
