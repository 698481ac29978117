/*
 * Runs IndexManager against small real folder trees and checks its states, listener calls, store
 * replacement, saving, rescans and reaction to file changes. Most tests build a TempTree, start a
 * manager, poll until it is ready, then change the disk or hand in changes with deliver(), and
 * compare the live store with what Recorder collected. The manager works on its own queues, so a
 * check either polls with eventually() or first drains the queues with sync() or settle(). The
 * hooks onScanStart, onScanOutput and onBeforeLoadedHashBuild stop or observe a scan or load at a
 * known point, which makes the concurrent cases repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "StoreFixture.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using State = IndexManager::State;
using test::TempTree;

// Polls every 2 ms for up to 10 s. The condition is tested before the deadline, so it runs at
// least once, and one that comes true during the last sleep still counts as success. It runs on
// the test's thread while the manager works, so it must read only state that is safe to share.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What the manager reported to its listener. The listener runs inline on the manager's queues, so what
// it saw is complete once those queues are settled; shared with the manager, which may outlive a test's
// view of it.
struct Recorder final : IndexListener {
    // Guards the vectors and the two plain counters, which the manager's threads write while the
    // test reads. The atomics are used without it. The tests read through the ...Seen() methods,
    // which return copies taken under the lock.
    std::mutex mutex;
    std::vector<State> states;
    std::vector<std::string> events;   // every call, in order
    std::vector<std::string> reasons;  // of the failures
    int indexChanges = 0;
    int applied = 0;
    std::atomic<int> rescans{0};

    // log() takes the mutex itself and it is not recursive, so it must be called before the lock
    // here and not under it. The event is stored before the state, so once reached() reports a
    // state, its line is already in events.
    void stateChanged(State state) override {
        log("state " + std::string(text(state)));
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    void rescanStarted() override {
        // Raised before the event is logged, and at the start of a rescan: a count of 1 does not
        // mean that the rescan is over, so tests also ask isRescanning().
        ++rescans;
        log("rescan started");
    }
    void rescanFinished() override { log("rescan finished"); }
    void storeReplaced(const std::shared_ptr<const IndexStore>&) override { log("store replaced"); }
    // Counted without going through log(), as is batchApplied(): how often these come depends on
    // timing, and they would upset the exact event lists that tests compare. It also means their
    // queue is not checked.
    void indexChanged() override {
        std::lock_guard lock(mutex);
        ++indexChanges;
    }
    void batchApplied(const ApplySummary&) override {
        std::lock_guard lock(mutex);
        ++applied;
    }
    // Reduces the source's description to present or absent, so the expected event list is the
    // same whichever event source could be started.
    void eventSourceChanged(const std::string& source) override { log(source.empty() ? "no events" : "events"); }
    // The event comes first and the reason second, under separate locks, so a reader in between
    // can see the failure without its reason. Read reasons once the manager has moved on, for
    // example to a later state.
    void failed(IndexFailure failure, const std::string& reason) override {
        log("failed " + std::string(text(failure)));
        std::lock_guard lock(mutex);
        reasons.push_back(reason);
    }
    void fullScanChosen(FullScanReason reason) override { log("full scan: " + std::string(text(reason))); }

    // When set, every call must run on this queue (the executor the manager was given).
    SerialQueue* queue = nullptr;
    // A counter rather than an assertion, since the calls come from other threads; the test
    // expects 0 at the end.
    std::atomic<int> callsOffQueue{0};

    void log(std::string event) {
        // Tested before the lock is taken. With queue left null, as in the tests that use the
        // inline executor, nothing is counted.
        if (queue && !queue->isCurrent()) ++callsOffQueue;
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<State> statesSeen() {
        std::lock_guard lock(mutex);
        return states;
    }
    std::vector<std::string> eventsSeen() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::vector<std::string> reasonsSeen() {
        std::lock_guard lock(mutex);
        return reasons;
    }
    int indexChangesSeen() {
        std::lock_guard lock(mutex);
        return indexChanges;
    }
    int appliedSeen() {
        std::lock_guard lock(mutex);
        return applied;
    }
    // Looks at the latest state alone. A state that was passed through between two polls is
    // missed, so wait for one the manager stays in, and use statesSeen() to check the way there.
    // False until the first report.
    bool reached(State state) {
        std::lock_guard lock(mutex);
        return !states.empty() && states.back() == state;
    }
};

std::shared_ptr<Executor> inlineExecutor() { return std::make_shared<InlineExecutor>(); }

// Compares the entry's own name, not its path, byte for byte. It walks the ids from 0 to count()
// within one read, so it sees one consistent store and needs no hash table, which matters for a
// store that was just loaded. Ids of deleted entries are still in that range, hence the isLive()
// test. A null store gives false, so this can be polled before the first scan is done.
bool hasLiveName(const std::shared_ptr<const IndexStore>& store, std::string_view name) {
    if (!store) return false;
    return store->read([&] {
        for (uint32_t id = 0; id < store->count(); ++id)
            if (store->isLive(id) && store->nameBytes(id) == name) return true;
        return false;
    });
}

// Drains the manager's queues: what was queued when this is called has run afterwards.
void settle(IndexManager& manager) {
    // The order matters: work on the event queue may start a scan, and the scan hands its result
    // back to the event queue, which is why that one is drained twice. The save queue is not
    // waited for, nor is anything a timer queues later.
    manager.eventQueue().sync([] {});
    manager.scanQueue().sync([] {});
    manager.eventQueue().sync([] {});
}

// A manager's first life on a fresh tree: scanned, saved and stopped, leaving the index file behind.
void makeSavedIndex(const IndexConfig& config, const std::string& db) {
    // No recorder or options are needed, since only the file matters. A failed ASSERT in here
    // returns from this helper alone; the calling test is marked as failed but runs on.
    IndexManager manager(config, db);
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    // stop() is what guarantees the file for the next line: the save after the scan may still be
    // under way when the state turns to ready.
    manager.stop();
    ASSERT_TRUE(std::filesystem::exists(db));
}

// Checks what holds before start(): queue names and priorities, the idle state and a null store.
// The state texts are compared too, since Recorder builds its event lines from them.
TEST(IndexManagerTest, QueuesStatesAndCompactionThreshold) {
    TempTree t;
    IndexManager manager(test::fixtureConfig(t.root()), "");
    EXPECT_EQ(manager.eventQueue().label(), "com.brindle.nuvra.events");
    EXPECT_EQ(manager.eventQueue().priority(), QueuePriority::utility);
    EXPECT_EQ(manager.scanQueue().label(), "com.brindle.nuvra.scan");
    EXPECT_EQ(manager.scanQueue().priority(), QueuePriority::utility);
    EXPECT_EQ(manager.saveQueue().label(), "com.brindle.nuvra.save");
    EXPECT_EQ(manager.saveQueue().priority(), QueuePriority::background);
    EXPECT_EQ(manager.state(), State::idle);
    EXPECT_EQ(manager.store(), nullptr);

    EXPECT_EQ(text(State::idle), "idle");
    EXPECT_EQ(text(State::loading), "loading");
    EXPECT_EQ(text(State::scanning), "scanning");
    EXPECT_EQ(text(State::ready), "ready");

    struct Case {
        int64_t count;
        int64_t threshold;
    };
    // The values fit a quarter of the count with a floor of 100000: 399999 / 4 is below the floor
    // and gives 100000, 400000 / 4 meets it exactly, and 1000000 / 4 gives 250000.
    for (Case c : {Case{.count = 10, .threshold = 100000}, Case{.count = 399999, .threshold = 100000},
                   Case{.count = 400000, .threshold = 100000}, Case{.count = 1000000, .threshold = 250000}})
        EXPECT_EQ(IndexManager::compactionThreshold(c.count), c.threshold) << c.count;
}

// Two managers in turn use the same index file. The first finds none and must scan; the second
// must load it, skip the scanning state and still find a file made in between.
TEST(IndexManagerTest, ScansWithoutAnIndexThenLoadsTheSavedOneSearchableBeforeItsTable) {
    TempTree t;
    t.write("tree/docs/alpha.txt");
    std::string db = t.path("db/index.nuvra");
    IndexConfig config = test::fixtureConfig(t.path("tree"));
    {
        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, IndexManager::Options(), recorder, inlineExecutor());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
        EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::scanning, State::ready}));
        EXPECT_TRUE(hasLiveName(manager.store(), "alpha.txt"));
        // Polled, because the save runs on its own queue and may finish after ready was reported.
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(db); })) << "a finished scan is saved";
        EXPECT_FALSE(manager.eventSourceDescription().empty());
        manager.stop();
        EXPECT_EQ(manager.state(), State::idle);
        EXPECT_TRUE(hasLiveName(manager.store(), "alpha.txt")) << "the store outlives stop()";
    }

    // Written while no manager is running, so no event source can report it; the second manager
    // has to find it by itself.
    t.write("tree/docs/beta.txt");
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(config, db, IndexManager::Options(), recorder, inlineExecutor());
    std::atomic<bool> searchableBeforeTable{false};
    // Set before start(), as the manager calls it from its own thread. It records whether the
    // store is already published and the state ready while hashReady() is still false, that is,
    // whether a search could be answered before the table is built.
    manager.onBeforeLoadedHashBuild = [&] {
        auto store = manager.store();
        searchableBeforeTable = store && !store->hashReady() && manager.state() == State::ready;
    };
    manager.start();
    ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
    // No scanning between loading and ready: the saved index was accepted as it is.
    EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::ready}));
    EXPECT_TRUE(searchableBeforeTable);
    // What changed while no one watched is caught up from the folders' change times, without a rescan.
    ASSERT_TRUE(eventually([&] { return hasLiveName(manager.store(), "beta.txt"); }));
    EXPECT_EQ(recorder->rescans, 0);
    EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::ready}));
    EXPECT_TRUE(manager.store()->hashReady());
}

// Compares the complete event list, so an extra, missing or reordered call fails the test. The
// listener runs on a queue of the test's own, and Recorder counts the logged calls that arrive
// anywhere else.
TEST(IndexManagerTest, TheListenerHearsEveryEventInOrderOnItsExecutor) {
    TempTree t;
    t.write("tree/a.txt");
    t.write("blocked");  // a file where the index's folder should be
    IndexManager::Options options;
    // Keeps the kernel's change reports out of the test's lifetime, so they cannot add events to
    // the exact list below.
    options.latencySeconds = 60;
    auto queue = std::make_shared<SerialQueue>("test.listener");
    auto executor = std::make_shared<QueueExecutor>(queue);
    {
        auto recorder = std::make_shared<Recorder>();
        // Set before the manager gets the recorder, so that no call goes unchecked and the pointer
        // is not written while another thread reads it.
        recorder->queue = queue.get();
        IndexManager manager(test::fixtureConfig(t.path("tree")), t.path("blocked/index.nuvra"), options, recorder,
                             executor);
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
        manager.stop();  // which saves once more
        // The listener's calls are queued, not made inline, so the last ones may still be waiting
        // when stop() returns. An empty block behind them waits for them to run.
        queue->sync([] {});
        // The event source is announced before the store, and the store before ready, so a
        // listener told of ready can already search. The first failed save follows the scan; the
        // second comes from stop(), after idle.
        EXPECT_EQ(recorder->eventsSeen(),
                  (std::vector<std::string>{"state loading", "state scanning", "events", "store replaced",
                                            "state ready", "failed cannot save", "no events", "state idle",
                                            "failed cannot save"}));
        EXPECT_EQ(recorder->callsOffQueue, 0);
    }
    {
        // A root that is not there: the scan fails, the manager says why and stops.
        auto recorder = std::make_shared<Recorder>();
        recorder->queue = queue.get();
        // The empty index path means there is nothing to save, so the expected list has no save
        // failure.
        IndexManager manager(test::fixtureConfig(t.path("gone")), "", options, recorder, executor);
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->reached(State::idle); }));
        queue->sync([] {});
        std::vector<std::string> events = recorder->eventsSeen();
        // Dropped before comparing because it may or may not occur, depending on the event source;
        // erasing it when absent changes nothing.
        std::erase(events, "failed cannot watch");  // whether a missing root can be watched is the source's
        EXPECT_EQ(events, (std::vector<std::string>{"state loading", "state scanning", "failed scan failed",
                                                    "state idle"}));
        EXPECT_EQ(recorder->callsOffQueue, 0);
    }
}

// Carries no state; it only lets the test run once for each event source.
class RootGoneTest : public testing::TestWithParam<FSEventSourceKind> {};

// The root's own removal reaches no parent watch; without a look at the root, its entries would stay
// searchable and a root made again would never be watched.
TEST_P(RootGoneTest, ARootRemovedOrRenamedAwayEmptiesTheIndexUntilItComesBack) {
    // Both ways of losing the root are tried, since a removal and a rename reach the event source
    // as different reports. Each turn gets its own tree and manager.
    enum class Away { removed, renamed };
    for (Away away : {Away::removed, Away::renamed}) {
        TempTree t;
        t.write("tree/docs/alpha.txt");
        t.write("tree/beta.txt");
        IndexManager::Options options;
        options.latencySeconds = 0.02;
        options.eventSource = GetParam();
        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(test::fixtureConfig(t.path("tree")), "", options, recorder, inlineExecutor());
        manager.start();
        ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
        // An empty description means no event source is running, for instance for lack of rights.
        // The check must wait until ready, and the skip leaves the whole test, not just this turn
        // of the loop.
        if (manager.eventSourceDescription().empty()) GTEST_SKIP() << "this event source cannot run here";
        ASSERT_TRUE(hasLiveName(manager.store(), "alpha.txt"));

        if (away == Away::removed) {
            std::filesystem::remove_all(t.path("tree"));
        } else {
            std::filesystem::rename(t.path("tree"), t.path("elsewhere"));
        }
        // Waits for exactly one report. A second one would make the count 2 and let the wait time
        // out, so repeated reports of the same missing root fail here as well.
        ASSERT_TRUE(eventually([&] {
            return std::ranges::count(recorder->eventsSeen(), std::string("failed root missing")) == 1;
        }));
        // Fetched anew after the report, because the manager may have put another store in place
        // of the earlier one.
        auto store = manager.store();
        EXPECT_FALSE(hasLiveName(store, "alpha.txt"));
        EXPECT_FALSE(hasLiveName(store, "beta.txt"));
        // count() includes deleted entries, so 1 means the old entries are really gone and not
        // merely marked as deleted.
        EXPECT_EQ(store->read([&] { return store->count(); }), 1) << "the root entry alone";
        EXPECT_EQ(manager.state(), State::ready);

        // Creates the root again together with the file in it. The name is new, so finding it
        // shows that the returned tree was read, and the missing alpha.txt shows that the old
        // contents were not brought back.
        t.write("tree/gamma.txt");
        ASSERT_TRUE(eventually([&] { return hasLiveName(manager.store(), "gamma.txt"); }));
        EXPECT_FALSE(hasLiveName(manager.store(), "alpha.txt"));
        // Watched again: a change after its return is seen.
        ASSERT_TRUE(eventually([&] { return !manager.isRescanning(); }));
        t.write("tree/delta.txt");
        EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "delta.txt"); }));
        manager.stop();
    }
}

// The lambda names each variant after its source, so that one can be picked with a test filter and
// a failure says which source it was.
INSTANTIATE_TEST_SUITE_P(Sources, RootGoneTest,
                         testing::Values(FSEventSourceKind::fanotify, FSEventSourceKind::inotify),
                         [](const testing::TestParamInfo<FSEventSourceKind>& info) {
                             return info.param == FSEventSourceKind::fanotify ? "fanotify" : "inotify";
                         });

// The event source reports folders its watch limit left unwatched; nothing else would ever show what
// changes in them.
TEST(IndexManagerTest, UnwatchedFoldersAreReportedOnceAndReadAgainPeriodically) {
    // Plays the event source by hand through deliver(), so the case needs no real watch limit to
    // be reached.
    TempTree t;
    t.write("tree/a.txt");
    IndexManager::Options options;
    options.latencySeconds = 60;  // the kernel's own reports come after the test
    // Short enough for the periodic reading to come round many times within the 10 s that
    // eventually() waits.
    options.unwatchedRereadSeconds = 0.05;
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), "", options, recorder, inlineExecutor());
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));

    // write() returns the file's full path; cutting it to the length of the folder's path leaves
    // the folder. With a root of /r, /r/tree/deep/first.txt is cut to 12 characters, /r/tree/deep.
    std::string folder = t.write("tree/deep/first.txt").substr(0, t.path("tree/deep").size());
    const uint32_t unwatched = FSEventFlag::notWatched | FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir;
    manager.deliver({FSChange{folder, unwatched, 0}}, false);
    // The change is handled on the event queue, so once this returns the folder has been read and
    // the next line can check without polling.
    manager.eventQueue().sync([] {});
    EXPECT_TRUE(hasLiveName(manager.store(), "first.txt"));

    manager.deliver({FSChange{folder, unwatched, 0}}, false);  // reported again: still one message
    manager.eventQueue().sync([] {});
    // No change is delivered for this file and the kernel's report is 60 s away, so only the
    // periodic reading of the folder can find it.
    t.write("tree/deep/later.txt");
    EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "later.txt"); }));
    EXPECT_EQ(std::ranges::count(recorder->eventsSeen(), std::string("failed limited watching")), 1);
    manager.stop();
}

// Saves an index that differs from the wanted configuration in one respect at a time, then checks
// the reason given, the states passed and the file written in its place.
TEST(IndexManagerTest, AMismatchingSavedIndexIsDeletedAndReplacedByAScan) {
    enum class Mismatch { root, fingerprint, volume };
    for (Mismatch mismatch : {Mismatch::root, Mismatch::fingerprint, Mismatch::volume}) {
        SCOPED_TRACE(static_cast<int>(mismatch));
        // The reason each mismatch must be reported with; it is looked for below as the text after
        // "full scan: ".
        const FullScanReason reason = mismatch == Mismatch::root          ? FullScanReason::otherRoot
                                      : mismatch == Mismatch::fingerprint ? FullScanReason::configChanged
                                                                          : FullScanReason::volumeChanged;
        TempTree t;
        t.write("tree/here.txt");
        t.write("other/elsewhere.txt");
        std::string db = t.path("index.nuvra");
        IndexConfig config = test::fixtureConfig(t.path("tree"));
        switch (mismatch) {
            // An index of another folder, saved under the path this manager will open. Its
            // elsewhere.txt would be found if the file were used in spite of its root.
            case Mismatch::root:
                makeSavedIndex(test::fixtureConfig(t.path("other")), db);
                break;
            // The same root with one more excluded name: the fingerprint differs although the tree
            // has nothing by that name.
            case Mismatch::fingerprint:
                makeSavedIndex(
                    IndexConfig(t.path("tree"), {}, {"skipme"}, {}, IndexScope::everything(), "/nonexistent-home"),
                    db);
                break;
            // Loads the good file, changes the volume id alone and saves it again, so root and
            // fingerprint still match and the volume must be what decides.
            case Mismatch::volume: {
                makeSavedIndex(config, db);
                auto saved = IndexStore::load(db);
                ASSERT_TRUE(saved);
                saved->setVolumeId("00000000-0000-0000-0000-00000000beef");
                saved->save(db);
                break;
            }
        }

        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, IndexManager::Options(), recorder, inlineExecutor());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
        // Scanning after loading shows that the saved file was turned down and not patched up.
        EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::scanning, State::ready}));
        EXPECT_EQ(std::ranges::count(recorder->eventsSeen(), "full scan: " + std::string(text(reason))), 1);
        EXPECT_TRUE(hasLiveName(manager.store(), "here.txt"));
        EXPECT_FALSE(hasLiveName(manager.store(), "elsewhere.txt"));
        manager.stop();
        // Read after stop(), when the replacement is on disk. The volume id check below has force
        // in the volume case; in the other two the false id was never written.
        auto rewritten = IndexStore::load(db);
        ASSERT_TRUE(rewritten);
        EXPECT_EQ(rewritten->rootPath(), config.rootPath());
        EXPECT_EQ(rewritten->configFingerprint(), config.fingerprint());
        EXPECT_NE(rewritten->volumeId(), "00000000-0000-0000-0000-00000000beef");
    }
}

// Binary, so that the bytes come back unchanged and offsets into them hold. A file that cannot be
// opened gives an empty string.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, closed at the end of the statement, so the content is on file when
// this returns. Truncating removes whatever a longer earlier file held.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A saved index answers at once whatever its checksum says, which is looked at meanwhile. A damaged one
// (a name changed, which loads fine) is then dropped, the listener hears why, and a scan from scratch
// replaces it and is saved; a file from before checksums is kept, and written with one at its next save.
TEST(IndexManagerTest, ADamagedIndexFileIsDroppedAndScannedAgainAnEarlierOneIsKept) {
    enum class File { damaged, earlier };
    for (File kind : {File::damaged, File::earlier}) {
        SCOPED_TRACE(kind == File::damaged ? "damaged" : "earlier");
        TempTree t;
        t.write("tree/docs/alpha.txt");
        std::string db = t.path("index.nuvra");
        IndexConfig config = test::fixtureConfig(t.path("tree"));
        makeSavedIndex(config, db);
        std::string bytes = fileBytes(db);
        if (kind == File::damaged) {
            // Changes one byte, turning the first alpha.txt into olpha.txt. The length stays the
            // same, so nothing else in the file moves and it still loads; only the checksum can
            // tell.
            bytes[bytes.find("alpha.txt")] = 'o';
        } else {
            // Makes an earlier file out of a current one by overwriting two 32-bit values in
            // place, at bytes 8 and 132. Both offsets are tied to the file's layout and have to
            // move with it.
            const uint32_t version = 3, none = 0;
            std::memcpy(bytes.data() + 8, &version, sizeof version);
            std::memcpy(bytes.data() + 132, &none, sizeof none);
        }
        writeBytes(db, bytes);

        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, IndexManager::Options(), recorder, inlineExecutor());
        std::atomic<bool> answeredFirst{false};
        // The name a search finds in the loaded index: the altered one shows that the damaged file
        // did answer before it was dropped.
        const std::string loadedName = kind == File::damaged ? "olpha.txt" : "alpha.txt";
        manager.onBeforeLoadedHashBuild = [&] { answeredFirst = hasLiveName(manager.store(), loadedName); };
        manager.start();
        if (kind == File::damaged) {
            // Ready comes twice here, first for the loaded index and again after the scan, so
            // reached() alone could succeed too early. The fourth state is the second ready.
            ASSERT_TRUE(eventually([&] {
                return recorder->statesSeen().size() == 4 && recorder->reached(State::ready);
            }));
            EXPECT_EQ(recorder->statesSeen(),
                      (std::vector<State>{State::loading, State::ready, State::scanning, State::ready}));
            EXPECT_EQ(recorder->reasonsSeen(), std::vector<std::string>{"index file damaged: " + db + "; rebuilding"});
            EXPECT_TRUE(hasLiveName(manager.store(), "alpha.txt"));
            EXPECT_FALSE(hasLiveName(manager.store(), "olpha.txt"));
        } else {
            ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
            // Lets work already queued after the load finish, such as a look at the checksum,
            // before a change is made and the states are compared.
            settle(manager);
            t.write("tree/docs/beta.txt");
            ASSERT_TRUE(eventually([&] { return hasLiveName(manager.store(), "beta.txt"); }));
            EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::ready}));
            EXPECT_EQ(recorder->reasonsSeen(), std::vector<std::string>{});
        }
        EXPECT_TRUE(answeredFirst);
        manager.stop();
        const std::string saved = fileBytes(db);
        // Holds for both kinds: the damaged file was replaced by a scan's result, and the earlier
        // one was written with a checksum because beta.txt had changed the index.
        EXPECT_EQ(IndexStore::verifyChecksum(saved), IndexChecksum::sound);
        EXPECT_NE(saved.find("alpha.txt"), std::string::npos);
    }
}

// Age is set through an injected clock instead of waiting. The index must be usable at once in
// both cases; only the one past the limit is scanned again.
TEST(IndexManagerTest, AWeekOldIndexIsUsedAtOnceAndRescannedLater) {
    TempTree t;
    t.write("tree/old.txt");
    std::string db = t.path("index.nuvra");
    IndexConfig config = test::fixtureConfig(t.path("tree"));
    makeSavedIndex(config, db);
    // The scan time comes from the file itself, so adding an age to it gives the clock value that
    // makes the index exactly that old.
    int64_t scannedAt = static_cast<int64_t>(IndexStore::load(db)->scanFinishedAt());

    // One hour is well within the limit; the other age is a single second beyond it.
    for (int64_t ageSeconds : {int64_t{3600}, IndexManager::maxIndexAgeSeconds + 1}) {
        IndexManager::Options options;
        options.wallSeconds = [=] { return scannedAt + ageSeconds; };
        options.ageRescanDelaySeconds = 0.01;
        auto recorder = std::make_shared<Recorder>();
        IndexManager manager(config, db, options, recorder, inlineExecutor());
        manager.start();
        ASSERT_TRUE(eventually([&] { return recorder->reached(State::ready); }));
        EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::ready}));
        if (ageSeconds > IndexManager::maxIndexAgeSeconds) {
            // The count rises when a rescan starts, so the second condition waits for its end.
            ASSERT_TRUE(eventually([&] { return recorder->rescans == 1 && !manager.isRescanning(); }));
            EXPECT_EQ(std::ranges::count(recorder->eventsSeen(), std::string("full scan: the index is a week old")), 1);
        } else {
            std::this_thread::sleep_for(50ms);  // several times the rescan delay
            settle(manager);
            EXPECT_EQ(recorder->rescans, 0);
        }
        manager.stop();
    }
}

// Uses store identity to tell the cases apart: the same pointer means no rescan took place,
// another one means a new store went live.
TEST(IndexManagerTest, UpdateConfigRescansOnlyForAnotherConfiguration) {
    TempTree t;
    t.write("tree/keep.txt");
    t.write("tree/skipme/inside.txt");
    IndexConfig config = test::fixtureConfig(t.path("tree"));
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(config, "", IndexManager::Options(), recorder, inlineExecutor());
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    auto first = manager.store();

    // An equal configuration in a separate object, so it is the content that must be compared.
    // settle() then gives a rescan started by mistake the time to show up.
    manager.updateConfig(test::fixtureConfig(t.path("tree")));
    settle(manager);
    EXPECT_EQ(recorder->rescans, 0);
    EXPECT_EQ(manager.store(), first);

    IndexConfig narrower(t.path("tree"), {}, {"skipme"}, {}, IndexScope::everything(), "/nonexistent-home");
    manager.updateConfig(narrower);
    // Both conditions are needed, because the new store can be visible shortly before the rescan
    // counts as finished.
    ASSERT_TRUE(eventually([&] { return manager.store() != first && !manager.isRescanning(); }));
    EXPECT_EQ(recorder->rescans, 1);
    EXPECT_EQ(manager.store()->configFingerprint(), narrower.fingerprint());
    EXPECT_FALSE(hasLiveName(manager.store(), "inside.txt"));
    EXPECT_TRUE(hasLiveName(manager.store(), "keep.txt"));
}

// Holds the first scan at its start, changes the configuration meanwhile, and expects no second
// scan until the first is released and just one afterwards.
TEST(IndexManagerTest, AConfigurationChangeDuringTheInitialScanIsPickedUpRightAfterIt) {
    TempTree t;
    t.write("tree/keep.txt");
    t.write("tree/skipme/inside.txt");
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), "", IndexManager::Options(), recorder, inlineExecutor());
    // Lets only the first scan through the gate. The rescan that follows calls the same hook, and
    // a second set_value() on the promise would throw.
    std::atomic<bool> armed{true};
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    manager.onScanStart = [&] {
        if (!armed.exchange(false)) return;
        entered.set_value();
        released.wait();
    };
    manager.start();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    IndexConfig narrower(t.path("tree"), {}, {"skipme"}, {}, IndexScope::everything(), "/nonexistent-home");
    manager.updateConfig(narrower);
    // Makes sure the manager has taken in the new configuration while the scan is still held;
    // otherwise a count of 0 would prove nothing.
    manager.eventQueue().sync([] {});
    EXPECT_EQ(recorder->rescans, 0) << "no rescan while scanning";
    release.set_value();

    // The first scan's store carries the old fingerprint and may be live for a moment, so waiting
    // for just any store would be too early.
    ASSERT_TRUE(eventually([&] {
        auto store = manager.store();
        return store && store->configFingerprint() == narrower.fingerprint() && !manager.isRescanning();
    }));
    EXPECT_EQ(recorder->rescans, 1);
    EXPECT_FALSE(hasLiveName(manager.store(), "inside.txt"));
}

// Holds a scan, stops the manager under it, then lets the scan finish late. Its result must leave
// no store, no count and no file behind.
TEST(IndexManagerTest, StopDuringTheInitialScanLeavesIdleAndTheLateScanChangesNothing) {
    TempTree t;
    t.write("tree/a.txt");
    std::string db = t.path("index.nuvra");
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), db, IndexManager::Options(), recorder, inlineExecutor());
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    manager.onScanStart = [&] {
        entered.set_value();
        released.wait();
    };
    manager.start();
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    // Run on a thread of its own because stop() waits for the scan queue, which the hook blocks
    // until release is set. Called here directly, it would never return.
    auto stopped = std::async(std::launch::async, [&] { manager.stop(); });
    // stop() cancels the scan and reaches idle before it waits for the scan queue.
    ASSERT_TRUE(eventually([&] { return manager.state() == State::idle; }));
    release.set_value();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    settle(manager);
    EXPECT_EQ(manager.state(), State::idle);
    // Checked after settle(), so the late scan has had its chance to publish a store.
    EXPECT_EQ(manager.store(), nullptr);
    EXPECT_EQ(manager.scannedCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(db));
    ASSERT_TRUE(eventually([&] { return recorder->reached(State::idle); }));
    EXPECT_EQ(recorder->statesSeen(), (std::vector<State>{State::loading, State::scanning, State::idle}));

    // A later start() tries again with a new generation.
    manager.onScanStart = nullptr;
    // The hook was cleared first, since its promises are used up and would throw on a second scan.
    // A stopped manager can be started again.
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    EXPECT_TRUE(hasLiveName(manager.store(), "a.txt"));
}

// Blocks a rescan after its scanner returned, so the test can act while the old store is still live.
struct RescanGate {
    // Told when the scanner has returned. Like release, it can be set only once, so a gate serves
    // for one held scan.
    std::promise<void> entered;
    std::promise<void> release;
    // Initialised from release, which therefore has to be declared before it.
    std::shared_future<void> released = release.get_future().share();
    // Off by default, so the first scan runs through. A test arms it just before the scan it wants
    // to hold.
    std::atomic<bool> armed{false};

    // The hook keeps a pointer to this gate, so the gate must stay where it is while scans can
    // run. exchange() disarms it in the same step, so a follow-up scan is not held.
    void install(IndexManager& manager) {
        manager.onScanOutput = [this] {
            if (!armed.exchange(false)) return;
            entered.set_value();
            released.wait();
        };
    }
};

// An in-memory manager whose rescans the test can hold, with what it reported.
struct GatedManager {
    // Declared before the manager, whose constructor is given it: members are initialised in the
    // order of declaration.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    IndexManager manager;
    RescanGate gate;

    explicit GatedManager(const IndexConfig& config)
        : manager(config, "", IndexManager::Options(), recorder, inlineExecutor()) {
        // Done in the constructor's body, when manager and gate both exist, and before a test can
        // call start().
        gate.install(manager);
    }
};

// Stateless, like RootGoneTest; it runs the test for each event source.
class FirstScanWatchTest : public testing::TestWithParam<FSEventSourceKind> {};

// The first scan's watcher is given each folder as the scanner lists it rather than walking the tree
// before the scan starts; a change in a deep folder once the scanner has been through it must still
// reach the index the scan builds.
TEST_P(FirstScanWatchTest, AChangeInAFolderTheScanAlreadyListedReachesItsStore) {
    TempTree t;
    t.write("tree/deep/er/still/old.txt");
    t.write("tree/side/x.txt");
    IndexManager::Options options;
    options.latencySeconds = 0.02;
    options.eventSource = GetParam();
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), "", options, recorder, inlineExecutor());
    RescanGate gate;
    // Armed before start(), unlike in the rescan tests, so it is the first scan that is held.
    gate.armed = true;
    gate.install(manager);
    manager.start();
    ASSERT_EQ(gate.entered.get_future().wait_for(10s), std::future_status::ready);
    // The scanner has returned, so its output cannot contain these files. They can reach the store
    // only through what the watcher reported, for a deep folder and for a shallow one.
    t.write("tree/deep/er/still/new.txt");
    t.write("tree/side/y.txt");
    gate.release.set_value();

    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    if (manager.eventSourceDescription().empty()) GTEST_SKIP() << "this event source cannot run here";
    EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "new.txt"); }));
    EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "y.txt"); }));
    // Watched from then on.
    t.write("tree/deep/er/still/later.txt");
    // Shows that the watcher outlives the first scan and still covers a folder it was given during
    // it.
    EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "later.txt"); }));
    manager.stop();
}

INSTANTIATE_TEST_SUITE_P(Sources, FirstScanWatchTest,
                         testing::Values(FSEventSourceKind::fanotify, FSEventSourceKind::inotify),
                         [](const testing::TestParamInfo<FSEventSourceKind>& info) {
                             return info.param == FSEventSourceKind::fanotify ? "fanotify" : "inotify";
                         });

// Holds a rescan after its scanner returned and makes a change then: the old store must take it at
// once, and the new one must have it too after the switch.
TEST(IndexManagerTest, ChangesDuringARescanReachTheOldStoreAndThenTheNewOne) {
    TempTree t;
    t.write("tree/before.txt");
    GatedManager gated(test::fixtureConfig(t.path("tree")));
    // Binds names to GatedManager's members in the order they are declared; they are references,
    // so the manager is not copied.
    auto& [recorder, manager, gate] = gated;
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    auto old = manager.store();

    // Armed once the first scan is over, so that the rescan is the one held.
    gate.armed = true;
    manager.rescan();
    ASSERT_EQ(gate.entered.get_future().wait_for(10s), std::future_status::ready);
    t.write("tree/during/made-while-rescanning.txt");
    // The old store keeps receiving changes while the rescan runs.
    EXPECT_TRUE(eventually([&] { return hasLiveName(old, "made-while-rescanning.txt"); }));
    // The gate is still closed, so the old store must remain in place and the rescan must still be
    // running.
    EXPECT_EQ(manager.store(), old);
    EXPECT_TRUE(manager.isRescanning());
    gate.release.set_value();

    ASSERT_TRUE(eventually([&] { return manager.store() != old && !manager.isRescanning(); }));
    // Kept by the rescan's own watcher and applied before the new store went live, or delivered to it
    // right after when the watcher's latency had not passed yet.
    EXPECT_TRUE(eventually([&] { return hasLiveName(manager.store(), "made-while-rescanning.txt"); }));
    EXPECT_EQ(recorder->rescans, 1);
}

// Reports lost events while a rescan is held. What it has read may be out of date, so one more is
// due, but three reports must not lead to three.
TEST(IndexManagerTest, LostEventsDuringARescanCauseExactlyOneMore) {
    TempTree t;
    t.write("tree/x.txt");
    GatedManager gated(test::fixtureConfig(t.path("tree")));
    auto& [recorder, manager, gate] = gated;
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));

    gate.armed = true;
    // The second argument says that events were lost and the whole tree has to be read again; here
    // it starts the first rescan.
    manager.deliver({FSChange{t.path("tree"), FSEventFlag::kernelDropped, 0}}, /*mustRescanAll=*/true);
    ASSERT_EQ(gate.entered.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 3; ++i)
        manager.deliver({FSChange{t.path("tree"), FSEventFlag::kernelDropped, 0}}, /*mustRescanAll=*/true);
    manager.rescan();  // a plain request meanwhile is ignored
    // Gets the three reports and the plain request handled while the rescan is still held, so that
    // they all fall into it.
    manager.eventQueue().sync([] {});
    gate.release.set_value();

    // The held rescan plus one for the three reports make 2. The second one passes the gate, which
    // is no longer armed.
    ASSERT_TRUE(eventually([&] { return recorder->rescans == 2 && !manager.isRescanning(); }));
    // The count has just reached 2; draining the queues and looking again would show a third one
    // queued behind it.
    settle(manager);
    EXPECT_EQ(recorder->rescans, 2);
    EXPECT_FALSE(manager.isRescanning());
}

TEST(IndexManagerTest, TenInPlaceBatchesWithinOneSecondNotifyOnceAtOnceAndOnceLater) {
    TempTree t;
    t.mkdir("tree");
    // Seconds that move only when the test says so. The lambda keeps its own share of the clock,
    // so the manager can read it as long as it lives.
    auto clock = std::make_shared<std::atomic<double>>(1000.0);
    IndexManager::Options options;
    options.now = [clock] { return clock->load(); };
    // The kernel's own reports of these files come long after the test, so only its batches count.
    options.latencySeconds = 60;
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), "", options, recorder, inlineExecutor());
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    ASSERT_TRUE(eventually([&] { return recorder->indexChangesSeen() == 1; })) << "the new store is announced";

    // Two seconds past the announcement of the new store, so that one no longer holds back the
    // next. The clock then stands still, which puts the ten batches within one second.
    clock->store(1002.0);
    for (int i = 0; i < 10; ++i) {
        std::string path = t.write("tree/file" + std::to_string(i) + ".txt");
        manager.deliver({FSChange{path, FSEventFlag::itemCreated | FSEventFlag::itemIsFile, 0}}, false);
        // Without this wait several changes could be handled together, and there would be fewer
        // than ten batches.
        manager.eventQueue().sync([] {});  // each batch finds exactly its own file
    }
    // The kernel's report of the first file may come first and leave the injected batch nothing to do.
    ASSERT_TRUE(eventually([&] { return recorder->appliedSeen() >= 10; }));
    EXPECT_TRUE(hasLiveName(manager.store(), "file9.txt"));
    // One for the new store, one at once for the first batch, and one later that covers the rest.
    // The second look after settle() catches a fourth.
    ASSERT_TRUE(eventually([&] { return recorder->indexChangesSeen() == 3; }));
    settle(manager);
    EXPECT_EQ(recorder->indexChangesSeen(), 3);
    ASSERT_TRUE(manager.lastSummary());
}

TEST(IndexManagerTest, CompactionReplacesTheStoreAboveTheThreshold) {
    TempTree t;
    for (int i = 0; i < 8; ++i) t.write("tree/f" + std::to_string(i));
    IndexManager::Options options;
    // A threshold small enough to cross with eight files; the first removal stops at it and the
    // next goes past.
    options.compactionMinimumDeleted = 5;
    options.latencySeconds = 60;
    IndexManager manager(test::fixtureConfig(t.path("tree")), "", options);
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    auto original = manager.store();
    // Eight files and the root entry.
    ASSERT_EQ(original->count(), 9);

    // Removes f[from] up to but not including f[to], from disk first so that each report matches
    // what is there, and delivers them as one batch. When it returns the event queue has handled
    // it, and any compaction has been done.
    auto removeBatch = [&](int from, int to) {
        std::vector<FSChange> batch;
        for (int i = from; i < to; ++i) {
            std::filesystem::remove(t.path("tree/f" + std::to_string(i)));
            batch.push_back(FSChange{t.path("tree/f" + std::to_string(i)), FSEventFlag::itemRemoved, 0});
        }
        manager.deliver(std::move(batch), false);
        manager.eventQueue().sync([] {});
    };
    removeBatch(0, 5);  // exactly at the threshold: kept
    EXPECT_EQ(manager.store(), original);
    EXPECT_EQ(original->read([&] { return original->deletedCount(); }), 5u);

    // The sixth deletion is the first above the threshold of 5.
    removeBatch(5, 6);
    auto compact = manager.store();
    ASSERT_NE(compact, original);
    // Of 9 entries 6 were deleted; the root, f6 and f7 remain, and the deleted ones are no longer
    // counted.
    EXPECT_EQ(compact->count(), 3);
    EXPECT_EQ(compact->deletedCount(), 0u);
    EXPECT_TRUE(hasLiveName(compact, "f7"));

    // Changes keep reaching the compacted store.
    std::string added = t.write("tree/late");
    // The kernel's report is 60 s away, so this delivery is what brings the file in; it must go to
    // the new store and not to the replaced one.
    manager.deliver({FSChange{added, FSEventFlag::itemCreated | FSEventFlag::itemIsFile, 0}}, false);
    manager.eventQueue().sync([] {});
    EXPECT_TRUE(hasLiveName(manager.store(), "late"));
}

// Follows one manager from a failing save to a working one, then to a save with nothing to do.
TEST(IndexManagerTest, SaveFailuresAreReportedAndRetriedAtTheNextTrigger) {
    TempTree t;
    t.write("tree/a.txt");
    std::string blocker = t.write("blocked");  // a file where the index's folder should be
    std::string db = t.path("blocked/index.nuvra");
    IndexManager::Options options;
    options.latencySeconds = 60;
    auto recorder = std::make_shared<Recorder>();
    IndexManager manager(test::fixtureConfig(t.path("tree")), db, options, recorder, inlineExecutor());

    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));
    manager.saveNow();
    auto failures = std::ranges::count(recorder->eventsSeen(), std::string("failed cannot save"));
    // saveNow() has finished when it returns, and so has the save queued before it by the scan, so
    // the count can be read without polling.
    EXPECT_EQ(failures, 2) << "the save after the scan and the one asked for";
    EXPECT_FALSE(std::filesystem::exists(db));

    // With the file out of the way, the save can make the folder. The index has not changed since
    // the failure, so it must still count as unsaved.
    std::filesystem::remove(blocker);
    manager.saveNow();
    ASSERT_TRUE(std::filesystem::exists(db));
    auto saved = IndexStore::load(db);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->count(), manager.store()->count());

    // Saved and unchanged: nothing is written again.
    std::filesystem::remove(db);
    manager.saveNow();
    EXPECT_FALSE(std::filesystem::exists(db));
}

TEST(IndexManagerTest, TheSaveTimerWritesAChangedIndex) {
    TempTree t;
    t.write("tree/a.txt");
    std::string db = t.path("index.nuvra");
    IndexManager::Options options;
    // Twenty milliseconds, so many intervals fit into the time eventually() waits.
    options.saveIntervalSeconds = 0.02;
    options.latencySeconds = 60;
    IndexManager manager(test::fixtureConfig(t.path("tree")), db, options);
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.state() == State::ready; }));

    std::string added = t.write("tree/b.txt");
    manager.deliver({FSChange{added, FSEventFlag::itemCreated | FSEventFlag::itemIsFile, 0}}, false);
    ASSERT_TRUE(eventually([&] {
        // Loads the file afresh at each poll. It may be absent or still hold the scan's result,
        // and both simply mean waiting on.
        auto saved = IndexStore::load(db);
        return saved && hasLiveName(saved, "b.txt");
    }));
}

}  // namespace
}  // namespace nuvra
