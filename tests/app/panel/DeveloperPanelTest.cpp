/*
 * Checks that the options behind a saved index can be recovered from the index alone. Each case
 * builds a configuration, has an IndexManager index a small tree into a database, loads that
 * database and compares the recovered configuration with the one used. Files that hold no index
 * must yield no configuration.
 */
#include <gtest/gtest.h>

#include <string>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/DeveloperPanel.h"
#include "scan/IndexConfig.h"

namespace nuvra::app {
namespace {

// Saves an index of `root` made under `config` to `db`, as nuvra-cli index or the application would.
void saveIndex(const IndexConfig& config, const std::string& db) {
    // ASSERT_TRUE leaves only this helper on a timeout, so the caller checks the loaded store
    // itself.
    IndexManager manager(config, db);
    manager.start();
    ASSERT_TRUE(test::waitFor([&] { return manager.state() == IndexManager::State::ready; }, 20000));
    manager.stop();
}

TEST(DeveloperPanelTest, ASavedIndexTellsTheOptionsItWasMadeWith) {
    nuvra::test::TempTree tree;
    tree.write("tree/docs/report.txt", "x");
    const std::string root = tree.path("tree");
    struct Case {
        const char* name;
        IndexScope scope;
        bool userExcluded;
        bool known;
    };
    const Case cases[] = {
        {"the standard options", {}, false, true},
        {"dependency folders", {.dependencyDirs = true}, false, true},
        {"every scope", IndexScope::everything(), false, true},
        {"limited, system folders", {.limited = true, .systemDirs = true}, false, true},
        {"a folder left out by hand", {}, true, false},
    };
    for (const Case& c : cases) {
        IndexConfig config = IndexConfig::standard(c.scope.limited).withChosenRoot(root);
        config.widenScope(c.scope);
        if (c.userExcluded) config.setUserExcludedPaths({root + "/docs"});
        // The database lies beside the indexed root, not in it, and each case has its own.
        const std::string db = tree.path(std::string("index-") + c.name + ".nuvra");
        saveIndex(config, db);
        const std::shared_ptr<IndexStore> store = IndexStore::load(db);
        ASSERT_TRUE(store) << c.name;
        const std::optional<IndexConfig> found = savedIndexConfig(*store);
        // Checked for both outcomes first; fingerprints are compared only when a configuration was
        // found.
        ASSERT_EQ(found.has_value(), c.known) << c.name;
        if (found) {
            EXPECT_EQ(found->fingerprint(), config.fingerprint()) << c.name;
        }
    }
}

TEST(DeveloperPanelTest, AFileThatIsNoIndexIsRefused) {
    nuvra::test::TempTree tree;
    // One path exists with the wrong content, the other was never written.
    EXPECT_FALSE(developerIndexConfig(tree.write("notes.txt", "not an index")));
    EXPECT_FALSE(developerIndexConfig(tree.path("missing.nuvra")));
}

}  // namespace
}  // namespace nuvra::app
