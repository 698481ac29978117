#pragma once

#include <optional>
#include <string>

#include "scan/IndexConfig.h"

namespace nuvra {
class IndexStore;
}

namespace nuvra::app {

// "nuvra --panel --root DIR" and "nuvra --panel --db FILE": the live panel, shown at once, for trying
// it by hand and from scripts without the tray and the hot key. Runs the event loop; an empty `dbPath`
// keeps the index in memory.
int runDeveloperPanel(const IndexConfig& config, const std::string& dbPath);

// Every scope of DIR, in memory.
IndexConfig developerFolderConfig(const std::string& root);

// The configuration to keep FILE live under. Absent, after one line on standard error, for a file that
// is not an index or whose configuration cannot be told: a rebuild under another one would overwrite it.
// Asked before any window exists, so a refusal needs no display.
std::optional<IndexConfig> developerIndexConfig(const std::string& dbPath);

// The configuration a saved index was made with, when it is one the command line or the application
// makes for the store's root (any mix of the four scope switches, limited or not, no excluded folders of
// the user's); absent otherwise.
std::optional<IndexConfig> savedIndexConfig(const IndexStore& store);

}  // namespace nuvra::app
