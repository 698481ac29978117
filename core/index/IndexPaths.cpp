#include "index/IndexPaths.h"

#include <cstdlib>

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
    if (base != "/") base += "/";
    return base + "nuvra/index.nuvra";
}

}  // namespace nuvra
