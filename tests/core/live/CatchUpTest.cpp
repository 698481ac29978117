#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "StoreFixture.h"
#include "TempTree.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "scan/Scanner.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::TempTree;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Recorder final : IndexListener {
    std::mutex mutex;
    std::vector<FullScanReason> reasons;
    std::optional<CatchUpSummary> caught;
    std::optional<MetadataSummary> checked;
    int rescans = 0;
    int rescansFinished = 0;
    bool namesBeforeCheck = false;
    std::function<bool()> namesPresent;  // asked when the catch-up is reported

    void fullScanChosen(FullScanReason reason) override {
        std::lock_guard lock(mutex);
        reasons.push_back(reason);
    }
    void caughtUp(const CatchUpSummary& summary) override {
        bool present = namesPresent && namesPresent();
        std::lock_guard lock(mutex);
        caught = summary;
        namesBeforeCheck = present;
    }
    void metadataChecked(const MetadataSummary& summary) override {
        std::lock_guard lock(mutex);
        checked = summary;
    }
    void rescanStarted() override {
        std::lock_guard lock(mutex);
        ++rescans;
    }
    void rescanFinished() override {
        std::lock_guard lock(mutex);
        ++rescansFinished;
    }
    template <typename T>
    T get(T Recorder::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

// Every live entry as (path, type, size, modification time): what a search can show of it.
using Listing = std::map<std::string, std::tuple<bool, uint64_t, int64_t>>;

Listing listingOf(const IndexStore& store) {
    return store.read([&] {
        Listing listing;
        for (uint32_t id = 0; id < store.count(); ++id) {
            if (!store.isLive(id)) continue;
            listing[store.pathBytes(id)] = {(store.flags()[id] & VornFlag::dir) != 0, store.size(id),
                                            store.modified(id)};
        }
        return listing;
    });
}

Listing freshScan(const IndexConfig& config) {
    std::optional<ScanOutput> output = Scanner(config, 2).run();
    if (!output) return {};
    return listingOf(*IndexStore::build(std::move(*output), config));
}

// The differences, one line each, so a failure says what the catch-up got wrong.
std::string difference(const Listing& got, const Listing& want) {
    std::string text;
    for (const auto& [path, attrs] : want) {
        auto it = got.find(path);
        if (it == got.end()) {
            text += "missing " + path + "\n";
        } else if (it->second != attrs) {
            text += "stale " + path + " size " + std::to_string(std::get<1>(it->second)) + " want " +
                    std::to_string(std::get<1>(attrs)) + ", mtime " + std::to_string(std::get<2>(it->second)) +
                    " want " + std::to_string(std::get<2>(attrs)) + "\n";
        }
    }
    for (const auto& [path, attrs] : got)
        if (!want.contains(path)) text += "extra " + path + "\n";
    return text;
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A manager's first life: scanned, saved, stopped.
void saveIndex(const IndexConfig& config, const std::string& db) {
    IndexManager manager(config, db);
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == IndexState::ready; }));
    manager.stop();
    ASSERT_TRUE(fs::exists(db));
}

bool mounted(const std::string& path) {
    struct stat here {
    }, above{};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

// Unmounts what a case mounted, also when it fails halfway.
struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            if (mounted(*it)) ::umount2(it->c_str(), MNT_DETACH);
    }
    bool mountTmpfs(const std::string& at) {
        if (::mount("nuvra-test", at.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
        points.push_back(at);
        return true;
    }
};

struct OfflineCase {
    const char* what;
    bool needsMount = false;
    bool onlyFileMetadata = false;  // no folder changes: only the metadata check can find it
    std::function<void(const TempTree&, Mounts&)> before = {};  // before the index is saved
    std::function<void(const TempTree&, Mounts&)> change;       // while nothing runs
};

// Changes made while nothing watched, each against a fresh scan of the same tree: after the catch-up
// and the metadata check the index holds the same paths, sizes and dates.
// Root may still lack the right to mount (a container without CAP_SYS_ADMIN): try it once.
bool canMount() {
    if (::geteuid() != 0) return false;
    TempTree t;
    Mounts probe;
    return probe.mountTmpfs(t.mkdir("probe"));
}

TEST(CatchUp, OfflineChangesEndEqualToAFreshScan) {
    const bool mountable = canMount();
    // Several ticks of a coarse kernel clock; the default margin would read the whole young tree again.
    constexpr auto margin = 50ms;
    const OfflineCase cases[] = {
        {.what = "files created in existing folders",
         .change =
             [](const TempTree& t, Mounts&) {
                 t.write("tree/a/new-one.txt", "1");
                 t.write("tree/b/sub/new-two.txt", "22");
             }},
        {.what = "a folder tree deleted",
         .change = [](const TempTree& t, Mounts&) { fs::remove_all(t.path("tree/b/sub")); }},
        {.what = "a folder renamed",
         .change = [](const TempTree& t, Mounts&) { fs::rename(t.path("tree/d"), t.path("tree/c/d-renamed")); }},
        {.what = "a folder replaced by a new one of the same name",
         .change =
             [](const TempTree& t, Mounts&) {
                 fs::remove_all(t.path("tree/e/old"));
                 t.write("tree/e/old/fresh.txt", "new");
                 t.write("tree/e/old/sub/other.txt", "x");  // a sub-folder of the old name, new contents
             }},
        {.what = "a folder replaced by one moved in from outside, holding a sub-folder of the same name",
         .before = [](const TempTree& t, Mounts&) { t.write("outside/old/sub/moved-in.txt", "m"); },
         .change =
             [](const TempTree& t, Mounts&) {
                 fs::remove_all(t.path("tree/e/old"));
                 fs::rename(t.path("outside/old"), t.path("tree/e/old"));
             }},
        {.what = "a file appended to in place",
         .onlyFileMetadata = true,
         .change = [](const TempTree& t, Mounts&) { run("printf 'more bytes' >> " + t.path("tree/f/grows.log")); }},
        {.what = "a file's time set back",
         .onlyFileMetadata = true,
         .change = [](const TempTree& t,
                      Mounts&) { run("touch -d '2001-02-03 04:05:06' " + t.path("tree/g/dated.txt")); }},
        {.what = "a folder made unreadable",
         .change = [](const TempTree& t, Mounts&) { ::chmod(t.path("tree/h/secret").c_str(), 0); }},
        {.what = "a file system mounted on an empty folder",
         .needsMount = true,
         .change = [](const TempTree& t, Mounts& m) { ASSERT_TRUE(m.mountTmpfs(t.path("tree/m"))); }},
        {.what = "a file system unmounted",
         .needsMount = true,
         .before = [](const TempTree& t, Mounts& m) { ASSERT_TRUE(m.mountTmpfs(t.path("tree/n"))); },
         .change = [](const TempTree& t, Mounts&) { ASSERT_EQ(::umount(t.path("tree/n").c_str()), 0); }},
    };
    for (const OfflineCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMount && !mountable) {
            std::printf("skipped, this process cannot mount: %s\n", c.what);
            continue;
        }
        TempTree t;
        for (const char* file :
             {"tree/a/one.txt", "tree/b/sub/deep/two.txt", "tree/c/three.txt", "tree/d/inner/four.txt",
              "tree/e/old/sub/five.txt", "tree/e/old/six.txt", "tree/f/grows.log", "tree/g/dated.txt",
              "tree/h/secret/hidden.txt", "tree/n/under-the-mount.txt"})
            t.write(file, "content");
        t.mkdir("tree/m");
        Mounts mounts;
        if (c.before) c.before(t, mounts);
        // The tree as made is older than the saved point by more than the margin used here, so only
        // what the case changes afterwards is looked at again (and what it moves keeps its old times).
        std::this_thread::sleep_for(2 * margin);
        std::string db = t.path("index.nuvra");
        IndexConfig config = test::fixtureConfig(t.path("tree"));
        saveIndex(config, db);

        c.change(t, mounts);
        Listing want = freshScan(config);

        auto recorder = std::make_shared<Recorder>();
        IndexManager::Options options;
        options.catchUpMarginSeconds = std::chrono::duration<double>(margin).count();
        IndexManager manager(config, db, options, recorder, std::make_shared<InlineExecutor>());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->get(&Recorder::checked).has_value(); }));
        auto store = manager.store();
        EXPECT_EQ(difference(listingOf(*store), want), "");
        EXPECT_EQ(recorder->get(&Recorder::rescans), 0);
        EXPECT_TRUE(recorder->get(&Recorder::reasons).empty());
        CatchUpSummary caught = *recorder->get(&Recorder::caught);
        MetadataSummary checked = *recorder->get(&Recorder::checked);
        EXPECT_GE(caught.foldersChecked, 10);
        EXPECT_GE(checked.filesChecked, 8);
        if (c.onlyFileMetadata) {
            EXPECT_EQ(caught.foldersChanged, 0);
            EXPECT_EQ(checked.filesUpdated, 1);
        } else {
            EXPECT_GE(caught.foldersChanged, 1);
        }
        manager.stop();
        ::chmod(t.path("tree/h/secret").c_str(), 0700);
    }
}

// A change the watcher had not applied when the index was saved, made just before its saved point:
// only the margin finds it; without one the catch-up looks only at folders changed after the point.
TEST(CatchUp, TheMarginCatchesAChangeJustBeforeTheSavedPoint) {
    struct Case {
        double marginSeconds;
        bool caught;
    };
    for (Case c : {Case{.marginSeconds = 5, .caught = true}, Case{.marginSeconds = 0, .caught = false}}) {
        SCOPED_TRACE(c.marginSeconds);
        TempTree t;
        t.write("tree/a/one.txt");
        std::string db = t.path("index.nuvra");
        IndexConfig config = test::fixtureConfig(t.path("tree"));
        saveIndex(config, db);
        t.write("tree/a/unapplied.txt");
        std::this_thread::sleep_for(20ms);  // past a coarse clock tick
        {
            auto saved = IndexStore::load(db);
            saved->setLastEventId(FSWatcher::currentEventId());
            saved->save(db);
        }
        IndexManager::Options options;
        options.catchUpMarginSeconds = c.marginSeconds;
        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, options, recorder, std::make_shared<InlineExecutor>());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->get(&Recorder::checked).has_value(); }));
        EXPECT_EQ(listingOf(*manager.store()).contains(t.path("tree/a/unapplied.txt")), c.caught);
        manager.stop();
    }
}

// Where a catch-up cannot be trusted the loaded index answers while a full rescan runs, and the
// listener hears why.
TEST(CatchUp, FallsBackToAFullRescanAndSaysWhy) {
    struct Case {
        const char* what;
        FullScanReason reason;
        std::function<void(const TempTree&, const std::string& db)> change;
    };
    const Case cases[] = {
        {"an index of the earlier format", FullScanReason::earlierFormat,
         [](const TempTree&, const std::string& db) {
             // Version 2, which had no checksum either (the field at 132 zero).
             std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
             const uint32_t two = 2, none = 0;
             file.seekp(8);
             file.write(reinterpret_cast<const char*>(&two), sizeof two);
             file.seekp(132);
             file.write(reinterpret_cast<const char*>(&none), sizeof none);
         }},
        {"no saved point", FullScanReason::noSavedPoint,
         [](const TempTree&, const std::string& db) {
             auto saved = IndexStore::load(db);
             saved->setLastEventId(0);
             saved->save(db);
         }},
        {"a saved point in the future", FullScanReason::savedPointInFuture,
         [](const TempTree&, const std::string& db) {
             auto saved = IndexStore::load(db);
             saved->setLastEventId(FSWatcher::currentEventId() + 3'600'000'000'000);
             saved->save(db);
         }},
        {"the root replaced", FullScanReason::rootReplaced,
         [](const TempTree& t, const std::string&) {
             fs::rename(t.path("tree"), t.path("gone"));
             t.write("tree/a/one.txt");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree t;
        t.write("tree/a/one.txt");
        std::string db = t.path("index.nuvra");
        IndexConfig config = test::fixtureConfig(t.path("tree"));
        saveIndex(config, db);
        t.write("tree/a/later.txt");
        c.change(t, db);

        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, IndexManager::Options(), recorder, std::make_shared<InlineExecutor>());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->get(&Recorder::rescansFinished) == 1; }));
        EXPECT_EQ(recorder->get(&Recorder::reasons), std::vector<FullScanReason>{c.reason});
        EXPECT_EQ(recorder->get(&Recorder::rescans), 1);
        EXPECT_FALSE(recorder->get(&Recorder::caught).has_value());
        EXPECT_EQ(difference(listingOf(*manager.store()), freshScan(config)), "");
        manager.stop();
    }
    for (FullScanReason reason : {FullScanReason::weekOld, FullScanReason::configChanged}) {
        EXPECT_EQ(logLine(reason).rfind("index rescanned in full: ", 0), 0u);
        EXPECT_FALSE(text(reason).empty());
    }
}

// Changes made while the replay is under way reach the index through the live source, which was armed
// before the history was worked out; the offline ones are searchable before the metadata check.
TEST(CatchUp, ChangesDuringTheReplayAreNotLost) {
    TempTree t;
    for (int i = 0; i < 20; ++i) t.write("tree/keep/k" + std::to_string(i) + ".txt");
    t.write("tree/doomed/x.txt");
    std::string db = t.path("index.nuvra");
    IndexConfig config = test::fixtureConfig(t.path("tree"));
    saveIndex(config, db);
    t.write("tree/offline/created-while-stopped.txt");

    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(config, db, IndexManager::Options(), recorder, std::make_shared<InlineExecutor>());
    recorder->namesPresent = [&] {
        auto store = manager.store();
        return store && listingOf(*store).contains(t.path("tree/offline/created-while-stopped.txt"));
    };
    std::atomic<bool> stormed{false};
    manager.onCatchUpReplay = [&] {
        // A storm of creations, renames and a removal, while the history waits to be applied.
        for (int i = 0; i < 300; ++i) t.write("tree/storm/s" + std::to_string(i) + ".txt", "s");
        for (int i = 0; i < 10; ++i)
            fs::rename(t.path("tree/keep/k" + std::to_string(i) + ".txt"),
                       t.path("tree/keep/renamed" + std::to_string(i) + ".txt"));
        fs::remove_all(t.path("tree/doomed"));
        run("printf 'grown' >> " + t.path("tree/keep/k15.txt"));
        stormed = true;
    };
    manager.start();
    ASSERT_TRUE(eventually([&] { return recorder->get(&Recorder::checked).has_value(); }));
    ASSERT_TRUE(stormed);
    EXPECT_TRUE(recorder->get(&Recorder::namesBeforeCheck)) << "offline names are searchable before the check";
    Listing want = freshScan(config);
    std::string diff;
    EXPECT_TRUE(eventually([&] { return (diff = difference(listingOf(*manager.store()), want)).empty(); })) << diff;
    EXPECT_EQ(recorder->get(&Recorder::rescans), 0);
    manager.stop();
}

}  // namespace
}  // namespace nuvra
