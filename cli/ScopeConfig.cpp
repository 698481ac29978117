#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "scan/ExcludedFolders.h"
#include "ScopeOptions.h"

// Apart from reading the options (ScopeOptions.cpp): the quick front reads them too, and the
// configuration brings in the Unicode library it must not load.

namespace nuvra::cli {

IndexConfig ScopeOptions::config() const {
    IndexConfig config = IndexConfig::standard(/*limited=*/false);
    if (root) {
        std::string normalized = IndexConfig::normalizedRoot(*root);
        // The scan opens every folder without following links, the root too. A root given as a link is
        // resolved once, here, and the index holds the folder's real path.
        struct stat st;
        if (::lstat(normalized.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(normalized.c_str(), nullptr), &std::free);
            if (!resolved) throw UsageError("cannot index " + *root + ": " + std::strerror(errno));
            normalized = resolved.get();
        }
        if (::stat(normalized.c_str(), &st) != 0)
            throw UsageError("cannot index " + *root + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) throw UsageError("cannot index " + *root + ": not a folder");
        config = config.withChosenRoot(normalized);
    }
    config.widenScope(switches);
    for (const std::string& drive : drives) {
        struct stat st;
        if (::stat(drive.c_str(), &st) != 0)
            throw UsageError("cannot index drive " + drive + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) throw UsageError("cannot index drive " + drive + ": not a folder");
        if (!ExcludedFolders::contains(config.rootPath(), drive) || drive == config.rootPath())
            throw UsageError("drive " + drive + " is not inside the indexed folder " + config.rootPath());
    }
    if (!drives.empty()) config.setIncludedDrives(drives);
    if (!excluded.empty()) config.setUserExcludedPaths(ExcludedFolders::adding(excluded, config.userExcludedPaths()));
    return config;
}

}  // namespace nuvra::cli
