#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/Searcher.h"

namespace nuvra::app {

// The snapshot command line, checked in a fixed order so the first problem found is the one reported.
struct SnapshotArguments {
    std::string output;  // "~" expanded
    std::string state = "results";
    std::string query = "readme";
    std::string filter = "all";
    std::string sort = "relevance";
    int64_t select = 0;
    std::string appearance = "light";
    std::optional<std::string> db;  // "~" expanded
    std::optional<std::string> settingsScroll;
    std::optional<std::string> language;
    bool granted = false;

    // Throws SnapshotError with the message of the first failed check. `arguments` excludes the
    // program name.
    static SnapshotArguments parse(const std::vector<std::string>& arguments);

    // Sort as chosen, names A to Z and everything else descending, the chosen kind, pinyin on.
    SearchOptions options() const;

    // Whether this state shows an index, and so loads one.
    bool loadsIndex() const;
};

// "~" or "~/..." with the home folder; other paths unchanged.
std::string expandTilde(const std::string& path);

// The index the snapshot shows when --db is not given: the application's own file when it exists,
// else the command-line tool's cache file.
std::string defaultSnapshotIndexPath();

}  // namespace nuvra::app
