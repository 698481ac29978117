#pragma once

#include <functional>
#include <string>

namespace nuvra::app {

// What opening a result does, wherever it is asked for (Return in the panel, the desktop's search):
// a file that is gone fails; a launcher nobody installed is a document and is shown in its folder,
// since running it would run whatever its author wrote; anything else opens, an installed launcher
// by launching.
namespace OpenItem {

enum class Outcome { opened, revealed, failed };

// `revealFailed` runs on the main thread when the item was to be shown in its folder and neither the
// file manager nor the folder could be opened.
Outcome open(const std::string& path, std::function<void()> revealFailed);

// Shows the item selected in the file manager, else opens its folder; `failed` as above.
void reveal(const std::string& path, std::function<void()> failed);

}  // namespace OpenItem

}  // namespace nuvra::app
