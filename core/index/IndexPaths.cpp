/*
 * Builds the default index path from the environment and words the refusal for a path whose check
 * is not replaceable.
 */
#include "index/IndexPaths.h"

#include <cstdlib>
#include <cstring>

#include "scan/IndexConfig.h"

namespace nuvra {

std::string applicationIndexPath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (dataHome != nullptr && dataHome[0] == '/') {
        base = dataHome;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
    } else {
        base = IndexConfig::homeDirectory();
        if (base != "/") base += "/";
        base += ".local/share";
    }
    // A root base keeps its only slash: "/" gives "/nuvra/index.nuvra", "/data//" is trimmed to
    // "/data" first.
    if (base != "/") base += "/";
    return base + "nuvra/index.nuvra";
}

std::string refusedIndexPathMessage(const std::string& path, const IndexFileCheck& check) {
    // Only this state carries an errno to put into words.
    if (check.state == IndexFileState::unreachable) return "cannot open index " + path + ": " + std::strerror(check.error);
    return path + " is not an index file; it is left as it is";
}

}  // namespace nuvra
