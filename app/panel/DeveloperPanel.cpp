/*
 * Runs a search panel by itself on one index, and finds the configuration that a saved index was
 * built with. For a saved file, developerIndexConfig() loads the store and savedIndexConfig()
 * tries configurations until a fingerprint matches; the result is what runDeveloperPanel() needs
 * to start its manager.
 */
#include "panel/DeveloperPanel.h"

#include <QApplication>
#include <cstdio>
#include <memory>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/PanelIndexListener.h"
#include "panel/SearchPanel.h"
#include "system/QtExecutor.h"

namespace nuvra::app {

int runDeveloperPanel(const IndexConfig& config, const std::string& dbPath) {
    SearchPanel panel;
    // Declared after the panel, so it is destroyed first and the panel's listener outlives it.
    IndexManager manager(config, dbPath, IndexManager::Options(), panel.listener(), std::make_shared<QtExecutor>());
    panel.setManager(&manager);
    manager.start();
    panel.showPanel(PanelSource::menu);
    const int status = QApplication::exec();
    manager.stop();
    return status;
}

IndexConfig developerFolderConfig(const std::string& root) {
    return IndexConfig(IndexConfig::normalizedRoot(root), {}, {}, {}, IndexScope::everything(),
                       IndexConfig::homeDirectory());
}

// Tries up to 32 candidates, two base scopes with 16 sets of options each, and returns the first
// match, or nothing if none fits.
std::optional<IndexConfig> savedIndexConfig(const IndexStore& store) {
    for (const bool limited : {false, true}) {
        const IndexConfig standard = IndexConfig::standard(limited);
        const IndexConfig base =
            store.rootPath() == standard.rootPath() ? standard : standard.withChosenRoot(store.rootPath());
        for (unsigned mask = 0; mask < 16; ++mask) {
            // A fresh copy for each mask, so that options widened for one don't carry over to the
            // next. Mask 5, for example, turns on dependencyDirs and userLibrary only.
            IndexConfig config = base;
            config.widenScope(IndexScope{.limited = limited,
                                         .dependencyDirs = (mask & 1) != 0,
                                         .packageContents = (mask & 2) != 0,
                                         .userLibrary = (mask & 4) != 0,
                                         .systemDirs = (mask & 8) != 0});
            if (config.fingerprint() == store.configFingerprint()) return config;
        }
    }
    return std::nullopt;
}

std::optional<IndexConfig> developerIndexConfig(const std::string& dbPath) {
    const std::shared_ptr<IndexStore> store = IndexStore::load(dbPath);
    if (!store) {
        std::fprintf(stderr, "nuvra: %s is not an index nuvra can load\n", dbPath.c_str());
        return std::nullopt;
    }
    std::optional<IndexConfig> config = savedIndexConfig(*store);
    if (!config)
        std::fprintf(stderr,
                     "nuvra: cannot tell which options made %s (folders left out by hand?); "
                     "use nuvra --panel --root %s\n",
                     dbPath.c_str(), store->rootPath().c_str());
    return config;
}

}  // namespace nuvra::app
