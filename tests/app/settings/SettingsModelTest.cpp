/*
 * Exercises the settings model without a window: setters write to an in-memory store, and
 * callbacks tell the application what kind of change took place. The tests compare the stored
 * values with the callback counts, since a needless configuration change would make the
 * application consider a rebuild. One test wires the model to a running index manager and follows
 * a change from the excluded list to the rebuilt index. Temporary folders stand for the home and
 * the autostart folder, so the user's own settings are not involved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "StoreFixture.h"
#include "TempTree.h"
#include "base/Dispatch.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/Shortcut.h"

namespace nuvra::app {
namespace {

using Paths = std::vector<std::string>;

// Options for tests that build their own model. The autostart entry and the home both lie inside
// the temporary tree, so switching login on writes nothing outside it.
SettingsModel::Options options(const test::TempTree& tree) {
    SettingsModel::Options options;
    options.loginItem = LoginItem(tree.path("autostart"), "/usr/bin/nuvra");
    options.home = tree.root();
    return options;
}

// A model on an in-memory store, with every callback counted.
struct Fixture {
    // A non-empty autostart replaces the folder for the login entry, which lets a test pass a path
    // that cannot be written to. The callbacks capture this, so a Fixture must not be moved.
    explicit Fixture(test::TempTree& tree, std::string autostart = {}) {
        SettingsModel::Options options;
        options.loginItem = LoginItem(autostart.empty() ? tree.path("autostart") : autostart, "/usr/bin/nuvra");
        options.home = tree.root();
        options.fullDiskAccess = [this] { return granted; };
        model = std::make_unique<SettingsModel>(settings, std::move(options));
        model->onConfigChange = [this] { ++configChanges; };
        model->onPinyinChange = [this] { ++pinyinChanges; };
        model->onContentChange = [this] { ++contentChanges; };
    }

    // Read by the access callback at each call, so a test grants access by setting this and
    // refreshing the model.
    bool granted = false;
    // Declared before the model, which works on it, and so destroyed after it.
    MemoryKeyValueStore settings;
    std::unique_ptr<SettingsModel> model;
    int configChanges = 0, pinyinChanges = 0, contentChanges = 0;
};

TEST(SettingsModelTest, ExcludedFolderChangesAreStoredAndReportedExactlyWhenTheListChanges) {
    test::TempTree tree;
    // These folders really exist on disk, unlike the one below, so the cases cover both kinds.
    const std::string a = tree.mkdir("a"), ab = tree.mkdir("a/b"), ac = tree.mkdir("a/c"), d = tree.mkdir("d");
    const std::string gone = tree.path("gone");  // never created
    struct Case {
        const char* name;
        Paths stored;
        std::function<void(SettingsModel&)> change;
        Paths expected;
        int configChanges;
    };
    // The list stays minimal: no entry lies inside another. With {a/b, d, a/c} stored, adding a
    // drops a/b and a/c, keeps d and appends a, giving {d, a}. That is one change, however many
    // entries went. A call that leaves the list as it was, such as adding a/b under a, must report
    // none.
    const Case cases[] = {
        {.name = "a new folder",
         .stored = {},
         .change = [&](SettingsModel& m) { m.addFolders({d}); },
         .expected = {d},
         .configChanges = 1},
        {.name = "a folder inside an excluded one",
         .stored = {a},
         .change = [&](SettingsModel& m) { m.addFolders({ab}); },
         .expected = {a},
         .configChanges = 0},
        {.name = "the same folder again, spelled with a trailing slash",
         .stored = {a},
         .change = [&](SettingsModel& m) { m.addFolders({a + "/"}); },
         .expected = {a},
         .configChanges = 0},
        {.name = "a parent of excluded folders",
         .stored = {ab, d, ac},
         .change = [&](SettingsModel& m) { m.addFolders({a}); },
         .expected = {d, a},
         .configChanges = 1},
        {.name = "several at once, one inside another",
         .stored = {},
         .change =
             [&](SettingsModel& m) {
                 // The child comes before its parent here, so a/b has to go although it was named
                 // first. Three folders in one call count as one change.
                 m.addFolders({ab, a, d});
             },
         .expected = {a, d},
         .configChanges = 1},
        {.name = "a relative path",
         .stored = {},
         .change = [&](SettingsModel& m) { m.addFolders({"relative/folder"}); },
         .expected = {},
         .configChanges = 0},
        {.name = "removing the last one",
         .stored = {a},
         .change = [&](SettingsModel& m) { m.removeFolder(a); },
         .expected = {},
         .configChanges = 1},
        {.name = "removing a folder that no longer exists",
         .stored = {gone, d},
         .change = [&](SettingsModel& m) { m.removeFolder(gone); },
         .expected = {d},
         .configChanges = 1},
        {.name = "removing a folder not in the list",
         .stored = {d},
         .change = [&](SettingsModel& m) { m.removeFolder(a); },
         .expected = {d},
         .configChanges = 0},
    };
    for (const Case& c : cases) {
        Fixture f(tree);
        f.settings.set(SettingsPreferences::userExcludedPaths, c.stored);
        // The model made by the Fixture was built before the list was stored. A second one on the
        // same store starts from that list; it has none of the Fixture's callbacks, so the counter
        // is attached again.
        f.model = std::make_unique<SettingsModel>(f.settings, options(tree));
        f.model->onConfigChange = [&] { ++f.configChanges; };
        c.change(*f.model);
        EXPECT_EQ(f.model->excludedPaths(), c.expected) << c.name;
        EXPECT_EQ(f.configChanges, c.configChanges) << c.name;
        if (c.configChanges > 0) {
            EXPECT_EQ(f.settings.stringArray(SettingsPreferences::userExcludedPaths), c.expected);
        }
    }
}

TEST(SettingsModelTest, TheStoredListIsReadMinimalAndKeepsFoldersThatNoLongerExist) {
    test::TempTree tree;
    const std::string a = tree.mkdir("a"), gone = tree.path("gone");
    MemoryKeyValueStore settings;
    // The inner folder is listed before its parent and still has to give way to it. The relative
    // path is dropped, while the missing folder stays, perhaps on a drive that is not mounted now.
    settings.set(SettingsPreferences::userExcludedPaths, Paths{gone, a + "/inner", a, "not/absolute"});
    SettingsModel model(settings, options(tree));
    EXPECT_EQ(model.excludedPaths(), (Paths{gone, a}));
}

TEST(SettingsModelTest, ScopeSwitchesStoreTheirKeyAndOnlyARealChangeIsAConfigurationChange) {
    test::TempTree tree;
    Fixture f(tree);
    // The fingerprint with the scope keys at their defaults. Each round must move away from it and
    // return to it, which also keeps the rounds independent of each other.
    const uint64_t before = SettingsPreferences::indexConfig(false, f.settings, tree.root()).fingerprint();
    for (std::string_view key : {SettingsPreferences::indexDependencyDirs, SettingsPreferences::indexPackageContents,
                                 SettingsPreferences::indexUserLibrary, SettingsPreferences::indexSystemDirs}) {
        // Counted from here for each key: on is one change, the repeated on is none, and off is
        // another, so 2.
        const int start = f.configChanges;
        f.model->setScope(key, true);
        EXPECT_TRUE(f.model->scope(key)) << key;
        EXPECT_TRUE(f.settings.boolean(key)) << key;
        EXPECT_NE(SettingsPreferences::indexConfig(false, f.settings, tree.root()).fingerprint(), before) << key;
        f.model->setScope(key, true);  // the switch echoing its own state
        f.model->setScope(key, false);
        EXPECT_FALSE(f.settings.boolean(key)) << key;
        EXPECT_EQ(f.configChanges - start, 2) << key;
        // On and off again is the configuration it was: the manager has nothing to rebuild.
        EXPECT_EQ(SettingsPreferences::indexConfig(false, f.settings, tree.root()).fingerprint(), before) << key;
    }
    // An unknown key must be ignored. The count stays at the 8 that four keys with two changes
    // each have made.
    f.model->setScope("indexEverything", true);
    EXPECT_EQ(f.configChanges, 8);
}

TEST(SettingsModelTest, PinyinIsStoredAndReported) {
    test::TempTree tree;
    Fixture f(tree);
    // Pinyin is on by default, so the first call below is a real change and the second only
    // repeats it. It has its own callback, and the configuration counter must not move.
    EXPECT_TRUE(f.model->pinyinEnabled());
    f.model->setPinyin(false);
    f.model->setPinyin(false);
    EXPECT_FALSE(f.settings.boolean(SettingsPreferences::pinyinEnabled));
    EXPECT_EQ(f.pinyinChanges, 1);
    EXPECT_EQ(f.configChanges, 0);
}

TEST(SettingsModelTest, TheLoginSwitchShowsTheRealStateAndTheErrorWhenTheEntryCannotBeWritten) {
    test::TempTree tree;
    {
        // The entry can be written here: launchAtLogin follows each call, and each of the two
        // calls reports one content change.
        Fixture f(tree);
        f.model->setLogin(true);
        EXPECT_TRUE(f.model->launchAtLogin());
        EXPECT_FALSE(f.model->loginError());
        f.model->setLogin(false);
        EXPECT_FALSE(f.model->launchAtLogin());
        EXPECT_EQ(f.contentChanges, 2);
    }
    // A file where the autostart folder should be: the entry cannot be written, even by root.
    tree.write("blocked", "not a folder");
    Fixture f(tree, tree.path("blocked"));
    const int heightBefore = f.model->contentHeight();
    f.model->setLogin(true);
    EXPECT_FALSE(f.model->launchAtLogin());
    // Fatal on purpose, as the next lines dereference the optional.
    ASSERT_TRUE(f.model->loginError());
    EXPECT_NE(f.model->loginError()->find("nuvra.desktop"), std::string::npos) << *f.model->loginError();
    EXPECT_EQ(f.model->contentHeight(), heightBefore);  // the form scrolls; the window keeps its height
}

TEST(SettingsModelTest, SnapshotModeShowsFixedValuesAndTouchesNothing) {
    test::TempTree tree;
    MemoryKeyValueStore settings;
    // Both stored values are the opposite of what snapshot mode shows, so a model that read the
    // store would fail the checks below.
    settings.set(SettingsPreferences::pinyinEnabled, false);
    settings.set(SettingsPreferences::indexSystemDirs, true);
    SettingsModel::Options snapshot = options(tree);
    snapshot.snapshot = true;
    SettingsModel model(settings, std::move(snapshot));
    EXPECT_TRUE(model.pinyinEnabled());
    EXPECT_FALSE(model.scope(SettingsPreferences::indexSystemDirs));
    EXPECT_EQ(model.keyCode(), Shortcut::defaultKeyCode);
    EXPECT_EQ(model.modifiers(), Shortcut::defaultModifiers);
    EXPECT_FALSE(model.granted());
    EXPECT_EQ(model.indexedCount(), 0);
    EXPECT_FALSE(model.scanDate());
    // The call is ignored in this mode: the state stays off and not even the autostart folder is
    // created.
    model.setLogin(true);
    EXPECT_FALSE(model.launchAtLogin());
    EXPECT_FALSE(std::filesystem::exists(tree.path("autostart")));
    EXPECT_FALSE(settings.stored(SettingsPreferences::hotKeyCode));  // no defaults registered
}

TEST(SettingsModelTest, TheIndexFiguresComeFromTheSnapshotStore) {
    // The expected count is taken from the store itself below, so the test does not depend on
    // whether the root folder counts as an item beside the two files.
    std::shared_ptr<IndexStore> store = test::makeStore(
        "/data", {{.parent = 0, .name = "a.txt", .sizeBytes = 1}, {.parent = 0, .name = "b.txt", .sizeBytes = 1}});
    store->setScanFinishedAt(1'700'000'000);
    MemoryKeyValueStore settings;
    SettingsModel::Options snapshot;
    snapshot.snapshot = true;
    snapshot.snapshotStore = store;
    SettingsModel model(settings, std::move(snapshot));
    EXPECT_EQ(model.indexedCount(), store->liveCount());
    EXPECT_EQ(model.scanDate(), 1'700'000'000);
}

TEST(SettingsModelTest, ContentHeightInEveryStateIsTheWindowsFixedHeight) {
    struct Case {
        bool granted;
        size_t excluded;
        bool loginError, shortcutError;
        int height;
    };
    // The height must not depend on any argument. The count of 2^40 folders is there because a
    // height computed per row would overflow an int; a plausible count like 30 would not show
    // that.
    const Case cases[] = {
        {.granted = false, .excluded = 0, .loginError = false, .shortcutError = false, .height = 600},
        {.granted = true, .excluded = 0, .loginError = false, .shortcutError = false, .height = 600},
        {.granted = true, .excluded = 1, .loginError = false, .shortcutError = false, .height = 600},
        {.granted = false, .excluded = 30, .loginError = true, .shortcutError = true, .height = 600},
        {.granted = true, .excluded = size_t(1) << 40, .loginError = true, .shortcutError = false, .height = 600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsModel::contentHeight(c.granted, c.excluded, c.loginError, c.shortcutError), c.height)
            << c.granted << " " << c.excluded << " " << c.loginError << " " << c.shortcutError;
}

TEST(SettingsModelTest, TheGrantIsReadAtEveryRefreshAndAChangeResizesTheWindow) {
    test::TempTree tree;
    Fixture f(tree);
    EXPECT_FALSE(f.model->granted());
    // The grant is read again but has not changed, so no content change may be reported.
    f.model->refresh();
    EXPECT_EQ(f.contentChanges, 0);
    f.granted = true;
    // Starting to refresh reads the grant at once: the checks below run without the event loop
    // turning in between, so they do not wait for a timer.
    f.model->startRefreshing();
    EXPECT_TRUE(f.model->granted());
    EXPECT_EQ(f.contentChanges, 1);
    EXPECT_TRUE(f.model->refreshing());
    f.model->stopRefreshing();
    EXPECT_FALSE(f.model->refreshing());
}

// The application answers a configuration change with the manager's updateConfig; the manager rebuilds
// exactly when the new configuration's fingerprint differs.
TEST(SettingsModelTest, ConfigurationChangesReachARealManagerAndRebuildOnlyWhenTheyMatter) {
    test::TempTree tree;
    tree.write("root/keep.txt");
    tree.write("root/a/b/inside.txt");
    const std::string root = tree.path("root"), a = tree.path("root/a"), ab = tree.path("root/a/b");
    Fixture f(tree);
    // Builds the configuration from the store at each call, with the indexed root set to the
    // test's own folder. The manager and the checks both use it, so they agree on the fingerprint
    // that is wanted.
    auto config = [&] { return SettingsPreferences::indexConfig(false, f.settings, tree.root()).withChosenRoot(root); };
    IndexManager manager(config(), "", IndexManager::Options(), nullptr, nullptr);
    f.model->manager = &manager;
    // The callback reads the store through config(), so the model must have stored the new list
    // before it calls. Otherwise the manager would get the old configuration and see nothing to
    // rebuild.
    f.model->onConfigChange = [&] {
        ++f.configChanges;
        manager.updateConfig(config());
    };
    manager.start();
    ASSERT_TRUE(test::waitFor([&] { return manager.state() == IndexManager::State::ready; }, 20000));
    // True once the manager has caught up with the stored settings. The empty task lets work
    // queued earlier on the event queue run first. Not rescanning is not enough alone, since a
    // rescan may not have begun yet; the store's fingerprint must also be the wanted one, which
    // the old store's is not.
    auto settled = [&] {
        return test::waitFor(
            [&] {
                manager.eventQueue().sync([] {});
                return !manager.isRescanning() && manager.store()->configFingerprint() == config().fingerprint();
            },
            20000);
    };
    // The shared pointer keeps this store alive while it is read, even if the manager puts another
    // in its place. The count is taken inside read().
    auto liveCount = [&] {
        std::shared_ptr<const IndexStore> store = manager.store();
        return store->read([&] { return store->liveCount(); });
    };
    const int64_t fullCount = liveCount();

    f.model->addFolders({ab});
    ASSERT_TRUE(settled());
    EXPECT_EQ(f.configChanges, 1);
    EXPECT_LT(liveCount(), fullCount);
    // Holding the old store also keeps its address in use, so the comparison with manager.store()
    // further down cannot mistake a new store for it.
    std::shared_ptr<const IndexStore> afterExclude = manager.store();

    // The folder a/b already covers this path, so the list and the counter stay as they are and
    // there is no rebuild to wait for.
    f.model->addFolders({ab + "/deeper"});  // inside the excluded one
    EXPECT_EQ(f.configChanges, 1);
    f.model->addFolders({a});  // the parent replaces it
    ASSERT_TRUE(settled());
    EXPECT_EQ(f.model->excludedPaths(), (Paths{a}));
    EXPECT_EQ(f.configChanges, 2);
    EXPECT_NE(manager.store(), afterExclude);

    // With nothing excluded, the rescan must find everything below a again, which brings the count
    // back to the first figure.
    f.model->removeFolder(a);
    ASSERT_TRUE(settled());
    EXPECT_EQ(f.configChanges, 3);
    EXPECT_EQ(liveCount(), fullCount);

    // The model's figures follow the manager, and Rebuild asks it for a rescan.
    f.model->refresh();
    EXPECT_EQ(f.model->indexedCount(), fullCount);
    // A rebuild keeps the configuration and its fingerprint, so settled() could be true before it
    // starts. A different store object is the sign that it took place.
    std::shared_ptr<const IndexStore> beforeRebuild = manager.store();
    f.model->rebuild();
    // Checked straight after the call, so rebuild() must set this itself. After the new store is
    // in, the model is refreshed before the flag is expected to be clear.
    EXPECT_TRUE(f.model->rebuilding());
    ASSERT_TRUE(test::waitFor([&] { return manager.store() != beforeRebuild && !manager.isRescanning(); }, 20000));
    f.model->refresh();
    EXPECT_FALSE(f.model->rebuilding());
    manager.stop();
}

}  // namespace
}  // namespace nuvra::app
