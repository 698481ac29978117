#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "scan/IndexConfig.h"

namespace nuvra::cli {

// What to index, as the index, search and watch commands take it.
struct ScopeOptions {
    std::optional<std::string> root;  // absent: the whole machine, "/"
    IndexScope switches;              // turned on beyond the standard configuration
    std::vector<std::string> excluded;
    std::vector<std::string> drives;

    // Consumes the option if it is one of ours.
    bool accept(const std::string& option, Arguments& args);
    // The standard configuration for the root, relaxed so a chosen root is always indexed, with the
    // scope switches, exclusions and drives applied. Fails with a usage error when the root or a drive is
    // not a folder, or a drive lies outside the root.
    IndexConfig config() const;

    static constexpr const char* helpText =
        "  --root DIR        index DIR instead of the whole machine (\"/\"); DIR itself is always indexed;\n"
        "                    a DIR that is a symbolic link is resolved once at the start, and the index holds\n"
        "                    the folder it leads to\n"
        "  --all-scopes      turn on all four scope switches below\n"
        "  --dependencies    index dependency folders (node_modules, .git, build caches, ...)\n"
        "  --packages        index the contents of packages\n"
        "  --library         index the user library (~/.local/share)\n"
        "  --system          index the system folders (/usr, /etc, /var, ...)\n"
        "  --exclude DIR     leave DIR out (may be repeated)\n"
        "  --drive PATH      index the drive mounted at PATH with the rest, although the standard lists leave\n"
        "                    out where it is mounted (/mnt, /media, /srv, ...); PATH must lie inside the root\n"
        "                    (may be repeated)\n";
};

}  // namespace nuvra::cli
