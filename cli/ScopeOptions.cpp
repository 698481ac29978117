/*
 * Collects scope options one at a time into fields that `config` later combines; whether a folder
 * exists is not checked here.
 */
#include "ScopeOptions.h"

namespace nuvra::cli {

bool ScopeOptions::accept(const std::string& option, Arguments& args) {
    if (option == "root") {
        // A repeated `--root` replaces the earlier one, whereas `--exclude` and `--drive` add to
        // their lists.
        root = args.value(option);
        if (root->empty()) throw UsageError("option --root needs a folder");
    } else if (option == "exclude") {
        std::string dir = args.value(option);
        if (dir.empty()) throw UsageError("option --exclude needs a folder");
        excluded.push_back(IndexConfig::normalizedRoot(dir));
    } else if (option == "drive") {
        std::string dir = args.value(option);
        if (dir.empty()) throw UsageError("option --drive needs a folder");
        drives.push_back(IndexConfig::normalizedRoot(dir));
    } else if (option == "all-scopes") {
        args.noValue(option);
        // Replaces the whole set of switches, while the single options below set one member each.
        switches = IndexScope::everything();
    } else if (option == "dependencies") {
        args.noValue(option);
        switches.dependencyDirs = true;
    } else if (option == "packages") {
        args.noValue(option);
        switches.packageContents = true;
    } else if (option == "library") {
        args.noValue(option);
        switches.userLibrary = true;
    } else if (option == "system") {
        args.noValue(option);
        switches.systemDirs = true;
    } else {
        // Nothing has been taken from `args` at this point, so the caller can still handle the
        // option or reject it, as `runIndex` does.
        return false;
    }
    return true;
}

}  // namespace nuvra::cli
