#pragma once

#include <string>

namespace nuvra::app {

// The system clipboard as file managers read it.
namespace Clipboard {

// The file itself (a file URL, so a file manager can paste it) and its path as plain text, in the
// shell's $'...' quoting when it holds control characters (see ShellQuote).
void copyPath(const std::string& path);
// The name as plain text only, quoted as the path is.
void copyName(const std::string& name);

}  // namespace Clipboard

}  // namespace nuvra::app
