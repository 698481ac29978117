#pragma once

#include <string>

namespace nuvra {

// Where the application keeps its index file: $XDG_DATA_HOME/nuvra/index.nuvra, or
// ~/.local/share/nuvra/index.nuvra when XDG_DATA_HOME is unset, empty or not absolute (the XDG rule).
std::string applicationIndexPath();

}  // namespace nuvra
