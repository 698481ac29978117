#pragma once

#include <string>

namespace nuvra {

// Where the application keeps its index file: $XDG_DATA_HOME/nuvra/index.nuvra, or
// ~/.local/share/nuvra/index.nuvra when XDG_DATA_HOME is unset, empty or not absolute (the XDG rule).
std::string applicationIndexPath();

// What lies at an index file's path, judged by the file's magic alone. Only `absent` and `index` (a
// regular file that begins with the index magic, whatever its version or state) may be written over
// or removed; `foreign` is anything else (a text file, a folder, a link, a device), and `unreachable`
// a path that cannot be examined (`error` holds the errno, such as EACCES for an unreadable folder).
enum class IndexFileState { absent, index, foreign, unreachable };

struct IndexFileCheck {
    IndexFileState state = IndexFileState::absent;
    int error = 0;

    bool replaceable() const { return state == IndexFileState::absent || state == IndexFileState::index; }
};

IndexFileCheck checkIndexFile(const std::string& path);

// The one line a front end shows when it refuses the path (without a program prefix or a newline).
std::string refusedIndexPathMessage(const std::string& path, const IndexFileCheck& check);

}  // namespace nuvra
