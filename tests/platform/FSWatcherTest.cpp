/*
 * Drives a live folder watcher against real temporary trees, then feeds hand-made batches straight
 * into the context that applies the delivery rules. The live tests follow one path: start a
 * watcher, change the tree, then poll a mutex-guarded collector that the watcher's handler fills.
 * Since delivery is asynchronous, an expected change is awaited with a time limit, and an absent
 * one is checked only after a later change has arrived. The parameterised tests run once per event
 * source and are skipped where fanotify cannot start. The context tests need no waiting, because
 * the handler has already run when the delivering call returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/vorn_dir.h"
#include "live/FSWatcher.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace F = FSEventFlag;

// Polls every 5 ms for up to about five seconds. The condition is tested before the deadline, so
// it runs at least once and one that already holds returns without sleeping.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Everything one watcher delivered, batch by batch.
class Collector {
public:
    // One handler call, kept whole so that tests can count calls as well as changes. Whether the
    // call ran on the expected queue can only be observed inside the handler, so it is stored
    // here.
    struct Batch {
        std::vector<FSChange> changes;
        bool mustRescanAll;
        bool onQueue;
    };

    // The returned function holds a plain pointer to this collector, which must therefore stay at
    // its address and outlive the watcher's deliveries. The queue is captured as a shared pointer
    // and so stays alive with the function.
    FSWatcher::Handler handler(std::shared_ptr<SerialQueue> queue) {
        return [this, queue](std::vector<FSChange> changes, bool mustRescanAll) {
            std::lock_guard lock(mutex_);
            batches_.push_back(Batch{std::move(changes), mustRescanAll, queue->isCurrent()});
        };
    }

    // Returns a copy, so callers can walk the batches without holding the lock while the handler
    // keeps appending.
    std::vector<Batch> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    // Flattens the batches in delivery order. Batches are only ever appended, so a position in one
    // result names the same change in a later, longer result; the restart test relies on this.
    std::vector<FSChange> changes() const {
        std::vector<FSChange> all;
        for (const Batch& batch : batches())
            for (const FSChange& change : batch.changes) all.push_back(change);
        return all;
    }

    // All the bits must be on a single change: created on one change and is-file on another do not
    // add up to a match. Extra flags are ignored, and passing 0 matches any change on that path.
    bool has(const std::string& path, uint32_t bits) const {
        for (const FSChange& change : changes())
            if (change.path == path && (change.flags & bits) == bits) return true;
        return false;
    }

    // Waits until a change on path carrying all of bits arrived.
    bool waitFor(const std::string& path, uint32_t bits) const {
        // The whole record is searched on each poll, so a change that arrived before this call
        // counts too. Waiting for a path that was already reported with the same bits therefore
        // returns at once.
        return eventually([&] { return has(path, bits); });
    }

private:
    // Mutable because the const readers lock it as well as the handler.
    mutable std::mutex mutex_;
    std::vector<Batch> batches_;
};

std::string describe(const std::vector<FSChange>& changes) {
    std::string text;
    for (const FSChange& change : changes) {
        // A 32-bit value prints as at most 0xffffffff, which takes eleven bytes with the
        // terminator.
        char flags[16];
        std::snprintf(flags, sizeof flags, "%#x", change.flags);
        text += change.path + " " + flags + "\n";
    }
    return text;
}

std::string numbered(std::string_view prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

// Append mode keeps the existing content, so this is a modification and not a rewrite. The stream
// closes on return, which puts the text into the file before the caller starts waiting.
void append(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::app);
    out << text;
}

// A watcher on one tree, delivering on its own queue.
struct Watch {
    // Must not be copied or moved once built, because the handler given to the watcher points at
    // this object's own collector.
    Watch(std::vector<std::string> roots, FSEventSourceKind kind, double latencySeconds = 0.05,
          uint64_t sinceWhen = FSWatcher::sinceNow)
        : queue(std::make_shared<SerialQueue>("com.brindle.nuvra.events")),
          watcher(std::move(roots), sinceWhen, latencySeconds, queue, collector.handler(queue), kind) {}

    // The member order matters. The queue and collector must exist before the watcher's
    // initialiser uses them, and destruction in reverse order ends the watcher before the
    // collector its handler writes to.
    std::shared_ptr<SerialQueue> queue;
    Collector collector;
    FSWatcher watcher;
};

// Supplies the readable suffix of each parameterised test name. Every kind other than fanotify is
// labelled inotify, which is enough for the two values the suite is instantiated with.
std::string kindName(const testing::TestParamInfo<FSEventSourceKind>& info) {
    return info.param == FSEventSourceKind::fanotify ? "fanotify" : "inotify";
}

class FSWatcherSourceTest : public testing::TestWithParam<FSEventSourceKind> {
protected:
    // A skip or a fatal assertion returns from this helper only, not from the test that called it.
    // Callers therefore have to check IsSkipped() themselves before they go on.
    void startOrSkip(Watch& watch) {
        bool started = watch.watcher.start();
        if (!started && GetParam() == FSEventSourceKind::fanotify) GTEST_SKIP() << "fanotify needs CAP_SYS_ADMIN";
        ASSERT_TRUE(started);
        ASSERT_EQ(watch.watcher.sourceKind(), GetParam());
    }

    // Belongs to the fixture, so the folder still exists while a Watch local to the test body is
    // being destroyed.
    test::TempTree tree;
};

// One change to the tree and what must be reported for it. A rename expects two entries, the old
// path and the new one, each with the renamed bit.
struct Step {
    const char* what;
    std::function<void(const test::TempTree&)> act;
    std::vector<std::pair<std::string, uint32_t>> expected;  // relative path, bits that must all be set
};

// The steps build on each other and cannot be reordered freely: a.txt becomes b.txt, which is then
// linked to and removed, while d becomes e before it is modified, has its mode changed and is
// removed.
TEST_P(FSWatcherSourceTest, ReportsCreationsRemovalsAndRenamesWithTheirItemBits) {
    Watch watch({tree.root()}, GetParam());
    startOrSkip(watch);
    if (IsSkipped()) return;
    const Step steps[] = {
        {.what = "create a file",
         .act = [](auto& t) { t.write("a.txt", "x"); },
         .expected = {{"a.txt", F::itemCreated | F::itemIsFile}}},
        {.what = "create a folder",
         .act = [](auto& t) { t.mkdir("d"); },
         .expected = {{"d", F::itemCreated | F::itemIsDir}}},
        {.what = "create inside the new folder",
         .act = [](auto& t) { t.write("d/inner.txt", "x"); },
         .expected = {{"d/inner.txt", F::itemCreated | F::itemIsFile}}},
        {.what = "rename a file",
         .act = [](auto& t) { fs::rename(t.path("a.txt"), t.path("b.txt")); },
         .expected = {{"a.txt", F::itemRenamed | F::itemIsFile}, {"b.txt", F::itemRenamed | F::itemIsFile}}},
        {.what = "rename a folder",
         .act = [](auto& t) { fs::rename(t.path("d"), t.path("e")); },
         .expected = {{"d", F::itemRenamed | F::itemIsDir}, {"e", F::itemRenamed | F::itemIsDir}}},
        {.what = "modify inside the renamed folder",
         .act = [](auto& t) { append(t.path("e/inner.txt"), "more"); },
         .expected = {{"e/inner.txt", F::itemModified | F::itemIsFile}}},
        {.what = "change a folder's attributes",
         .act = [](auto& t) { chmod(t.path("e").c_str(), 0700); },
         .expected = {{"e", F::itemInodeMetaMod | F::itemIsDir}}},
        {.what = "create a symbolic link",
         .act = [](auto& t) { t.symlink("link", "b.txt"); },
         .expected = {{"link", F::itemCreated | F::itemIsSymlink}}},
        {.what = "remove a file",
         .act = [](auto& t) { fs::remove(t.path("b.txt")); },
         .expected = {{"b.txt", F::itemRemoved | F::itemIsFile}}},
        {.what = "remove a folder with contents",
         .act = [](auto& t) { fs::remove_all(t.path("e")); },
         .expected = {{"e", F::itemRemoved | F::itemIsDir}}},
    };
    // Each step is awaited before the next one acts, so a path is reported under its current name
    // before it is renamed or removed.
    for (const Step& step : steps) {
        step.act(tree);
        for (const auto& [relative, bits] : step.expected)
            EXPECT_TRUE(watch.collector.waitFor(tree.path(relative), bits))
                << step.what << ": " << relative << " not reported; got\n"
                << describe(watch.collector.changes());
    }
    // Small, paced changes must never lead to a request for a full rescan, and every handler call
    // must have run on the watcher's own queue.
    for (const auto& batch : watch.collector.batches()) {
        EXPECT_TRUE(batch.onQueue);
        EXPECT_FALSE(batch.mustRescanAll);
    }
}

// The outside files are written first and the inside ones last, so the awaited inside changes act
// as end markers: by then a wrongly delivered outside change has had its chance to show up.
TEST_P(FSWatcherSourceTest, ChangesOutsideTheRootsAreNotDelivered) {
    std::string watched = tree.mkdir("watched");
    tree.mkdir("other");
    tree.mkdir("watchedToo");  // shares the root's name as a prefix
    Watch watch({watched}, GetParam());
    startOrSkip(watch);
    if (IsSkipped()) return;
    tree.write("other/out.txt");
    tree.write("watchedToo/out.txt");
    tree.write("out.txt");
    tree.write("watched/in.txt");
    ASSERT_TRUE(watch.collector.waitFor(tree.path("watched/in.txt"), F::itemCreated));
    // A second marker, written only after the first was delivered, gives a stray change more time
    // to appear before the record is examined.
    tree.write("watched/last.txt");
    ASSERT_TRUE(watch.collector.waitFor(tree.path("watched/last.txt"), F::itemCreated));
    for (const FSChange& change : watch.collector.changes())
        EXPECT_TRUE(isAtOrBelow(change.path, watched)) << change.path;
}

TEST_P(FSWatcherSourceTest, AFolderTreeCreatedQuicklyIsWatchedThroughout) {
    Watch watch({tree.root()}, GetParam());
    startOrSkip(watch);
    if (IsSkipped()) return;
    tree.write("a/b/c/d/deep.txt", "x");
    ASSERT_TRUE(watch.collector.waitFor(tree.path("a"), F::itemCreated | F::itemIsDir));
    // Whatever was created before a new folder was watched must be covered by a full read of that
    // folder: each entry is reported itself or lies below a folder reported with mustScanSubDirs.
    const char* const created[] = {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/deep.txt"};
    // Starts at 1 because the top folder was already awaited. The list runs from parent to child,
    // so every entry before k is an ancestor of entry k. For k = 4, deep.txt passes if it was
    // reported itself or if, say, a/b/c asked for a full read.
    for (size_t k = 1; k < std::size(created); ++k) {
        auto coveredOrReported = [&] {
            for (size_t above = 0; above < k; ++above)
                if (watch.collector.has(tree.path(created[above]), F::mustScanSubDirs)) return true;
            return watch.collector.has(tree.path(created[k]), F::itemCreated);
        };
        EXPECT_TRUE(eventually(coveredOrReported))
            << created[k] << " neither reported nor covered; got\n"
            << describe(watch.collector.changes());
    }
    // Coverage by a full read says nothing about later changes. A new file in the deepest folder
    // shows that this folder is now being watched itself.
    tree.write("a/b/c/d/later.txt", "x");
    EXPECT_TRUE(watch.collector.waitFor(tree.path("a/b/c/d/later.txt"), F::itemCreated | F::itemIsFile))
        << describe(watch.collector.changes());
}

TEST_P(FSWatcherSourceTest, FoldersMovedWithinIntoAndOutOfTheRootReportTheirCurrentPaths) {
    std::string root = tree.mkdir("root");
    tree.mkdir("root/x/y");
    tree.mkdir("outside/m/n");
    tree.mkdir("root/k/l");
    Watch watch({root}, GetParam());
    startOrSkip(watch);
    if (IsSkipped()) return;

    // The write goes two levels down, into a subfolder that was not itself renamed. Its reported
    // path must still contain the new name of the parent.
    fs::rename(tree.path("root/x"), tree.path("root/z"));
    ASSERT_TRUE(watch.collector.waitFor(tree.path("root/z"), F::itemRenamed | F::itemIsDir));
    tree.write("root/z/y/f.txt");
    EXPECT_TRUE(watch.collector.waitFor(tree.path("root/z/y/f.txt"), F::itemCreated))
        << describe(watch.collector.changes());

    // A folder arriving from outside brings contents the watcher has never reported, so its rename
    // must also ask for a full read of everything below it.
    fs::rename(tree.path("outside/m"), tree.path("root/m"));
    EXPECT_TRUE(watch.collector.waitFor(tree.path("root/m"), F::itemRenamed | F::itemIsDir | F::mustScanSubDirs));
    tree.write("root/m/n/g.txt");
    EXPECT_TRUE(watch.collector.waitFor(tree.path("root/m/n/g.txt"), F::itemCreated))
        << describe(watch.collector.changes());

    // After the move out, a write below the folder's new place must stay silent. The marker in the
    // root is written after it, so once the marker arrives the absence of h.txt can be checked.
    fs::rename(tree.path("root/k"), tree.path("outside/k"));
    ASSERT_TRUE(watch.collector.waitFor(tree.path("root/k"), F::itemRenamed | F::itemIsDir));
    tree.write("outside/k/l/h.txt");
    tree.write("root/marker.txt");
    ASSERT_TRUE(watch.collector.waitFor(tree.path("root/marker.txt"), F::itemCreated));
    for (const FSChange& change : watch.collector.changes()) {
        EXPECT_TRUE(isAtOrBelow(change.path, root)) << change.path;
        EXPECT_FALSE(change.path.ends_with("/h.txt")) << change.path;
        // The trailing slash matters: root/x itself is rightly reported by its rename, but nothing
        // may be reported below that old path.
        EXPECT_EQ(change.path.find("/root/x/"), std::string::npos) << change.path;
    }
}

TEST_P(FSWatcherSourceTest, EventIdsIncreaseAndFollowTheClock) {
    uint64_t before = FSWatcher::currentEventId();
    Watch watch({tree.root()}, GetParam());
    startOrSkip(watch);
    if (IsSkipped()) return;
    for (int i = 0; i < 20; ++i) tree.write(numbered("f", i));
    ASSERT_TRUE(watch.collector.waitFor(tree.path("f19"), F::itemCreated));
    uint64_t after = FSWatcher::currentEventId();
    std::vector<FSChange> changes = watch.collector.changes();
    // Starting from the id taken before the watcher existed also puts the first change after that
    // moment. The comparison is strict, so two changes may not share an id.
    uint64_t previous = before;
    for (const FSChange& change : changes) {
        EXPECT_GT(change.eventId, previous) << change.path;
        previous = change.eventId;
    }
    EXPECT_LE(previous, after);
    // Both sides are read again on each poll, because further changes to the files may still
    // arrive and move the newest id along.
    EXPECT_TRUE(eventually([&] { return watch.watcher.latestEventId() == watch.collector.changes().back().eventId; }));
    auto realtime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Ids are compared as nanoseconds since the epoch, with a tolerance of 60e9, one minute.
    // Values near 1.7e18 lose at most 128 ns when converted to double, which does not matter here.
    EXPECT_NEAR(static_cast<double>(FSWatcher::currentEventId()), static_cast<double>(realtime), 60e9);
}

TEST_P(FSWatcherSourceTest, TheFirstChangeAfterQuietIsNotHeldAndBurstsAreCoalesced) {
    // A latency far beyond the wait: only the no-defer rule can deliver the lone change in time.
    Watch lone({tree.mkdir("lone")}, GetParam(), /*latencySeconds=*/60);
    startOrSkip(lone);
    if (IsSkipped()) return;
    tree.write("lone/first.txt");
    EXPECT_TRUE(lone.collector.waitFor(tree.path("lone/first.txt"), F::itemCreated));
    lone.watcher.stop();

    // The opening file uses up the immediate delivery that follows a quiet spell. The 300 files
    // after it then fall under the 0.3 second latency and should arrive grouped.
    Watch burst({tree.mkdir("burst")}, GetParam(), /*latencySeconds=*/0.3);
    ASSERT_TRUE(burst.watcher.start());
    tree.write("burst/opening.txt");
    ASSERT_TRUE(burst.collector.waitFor(tree.path("burst/opening.txt"), F::itemCreated));
    size_t batchesBefore = burst.collector.batches().size();
    constexpr int files = 300;
    for (int i = 0; i < files; ++i) tree.write(numbered("burst/f", i));
    ASSERT_TRUE(burst.collector.waitFor(tree.path(numbered("burst/f", files - 1)), F::itemCreated));
    size_t burstBatches = burst.collector.batches().size() - batchesBefore;
    // The limit is 300 / 10 = 30, so at most 29 batches may carry the burst; one batch per file
    // would give about 300.
    EXPECT_LT(burstBatches, static_cast<size_t>(files / 10));
}

TEST_P(FSWatcherSourceTest, StartAndStopAreIdempotentAndRestartingReplays) {
    Watch watch({tree.root()}, GetParam(), 0.05, /*sinceWhen=*/1);
    startOrSkip(watch);
    if (IsSkipped()) return;
    // Starting a watcher that already runs succeeds and must not replay again, which the replay
    // count of 1 below confirms.
    EXPECT_TRUE(watch.watcher.start());
    EXPECT_TRUE(watch.watcher.isRunning());
    // No history on Linux: the root is reported for a full read, then the history ends.
    ASSERT_TRUE(watch.collector.waitFor(tree.root(), F::mustScanSubDirs));
    std::vector<Collector::Batch> batches = watch.collector.batches();
    EXPECT_TRUE(batches.front().mustRescanAll);
    // Only the report for the root counts as replayed. The marker that ends the history is not
    // counted, nor is after.txt, which arrives once the history is over.
    EXPECT_EQ(watch.watcher.replayedEventCount(), 1);
    tree.write("after.txt");
    ASSERT_TRUE(watch.collector.waitFor(tree.path("after.txt"), F::itemCreated));
    EXPECT_EQ(watch.watcher.replayedEventCount(), 1);

    watch.watcher.stop();
    watch.watcher.stop();
    EXPECT_FALSE(watch.watcher.isRunning());
    EXPECT_EQ(watch.watcher.sourceDescription(), "");
    // Both values are taken after the stop, so they describe the finished first run and anything
    // beyond them belongs to the restart.
    uint64_t latest = watch.watcher.latestEventId();
    size_t delivered = watch.collector.changes().size();
    tree.write("unseen.txt");
    EXPECT_TRUE(watch.watcher.start());
    // The restart replays from the newest id seen, which lies in the past.
    ASSERT_TRUE(eventually([&] { return watch.collector.changes().size() > delivered; }));
    // The old count is the index of the first change delivered after the restart. It must be the
    // root with exactly the full-read flag, since that read is what covers the file written while
    // stopped.
    FSChange replayed = watch.collector.changes()[delivered];
    EXPECT_EQ(replayed.path, tree.root());
    EXPECT_EQ(replayed.flags, F::mustScanSubDirs);
    EXPECT_GT(replayed.eventId, latest);
    EXPECT_EQ(watch.watcher.replayedEventCount(), 1);  // the history had already ended once
    watch.watcher.stop();
}

INSTANTIATE_TEST_SUITE_P(Sources, FSWatcherSourceTest,
                         testing::Values(FSEventSourceKind::fanotify, FSEventSourceKind::inotify), kindName);

// The root, a, a/b and c make 4 watches; the file adds none. Creating c/d makes 5, and removing a
// takes a/b with it, which leaves the root, c and c/d.
TEST(FSWatcherTest, InotifyKeepsOneWatchPerFolder) {
    test::TempTree tree;
    tree.mkdir("a/b");
    tree.mkdir("c");
    tree.write("a/file.txt");
    Watch watch({tree.root()}, FSEventSourceKind::inotify);
    ASSERT_TRUE(watch.watcher.start());
    EXPECT_EQ(watch.watcher.sourceDescription(), "inotify (4 watches)");
    tree.mkdir("c/d");
    EXPECT_TRUE(eventually([&] { return watch.watcher.sourceDescription() == "inotify (5 watches)"; }));
    fs::remove_all(tree.path("a"));
    EXPECT_TRUE(eventually([&] { return watch.watcher.sourceDescription() == "inotify (3 watches)"; }))
        << watch.watcher.sourceDescription();
}

// A reader that lists the tree hands each folder over before listing it, so the start does not walk the
// tree first; a folder not handed over is not watched, and the hand-over outlives the watcher harmlessly.
TEST(FSWatcherTest, InotifyGivenFoldersByTheCallerWatchesThoseAlone) {
    test::TempTree tree;
    tree.mkdir("a/b");
    tree.mkdir("c");
    // Declared outside the block so that it can still be called after the watcher has been
    // destroyed.
    std::function<void(const std::string&)> watchFolder;
    {
        Watch watch({tree.root()}, FSEventSourceKind::inotify);
        watch.watcher.setFoldersFromCaller();
        ASSERT_TRUE(watch.watcher.start());
        // Only the root is watched at the start, although three folders already exist below it.
        EXPECT_EQ(watch.watcher.sourceDescription(), "inotify (1 watches)");
        watchFolder = watch.watcher.folderWatcher();
        ASSERT_TRUE(watchFolder);
        watchFolder(tree.path("a"));
        watchFolder(tree.path("a/b"));
        // Handing over the same folder twice must not add a watch: the root, a and a/b give 3.
        watchFolder(tree.path("a/b"));
        EXPECT_EQ(watch.watcher.sourceDescription(), "inotify (3 watches)");

        tree.write("c/unwatched.txt");
        tree.write("a/b/watched.txt");
        tree.write("root.txt");
        EXPECT_TRUE(watch.collector.waitFor(tree.path("a/b/watched.txt"), F::itemCreated));
        EXPECT_TRUE(watch.collector.waitFor(tree.path("root.txt"), F::itemCreated));
        // With 0 as the bits, any change at all on that path would match. The file was written
        // before the two that were awaited, so its change would have been due by now.
        EXPECT_FALSE(watch.collector.has(tree.path("c/unwatched.txt"), 0)) << describe(watch.collector.changes());
        // Folders made inside a watched one are still watched by the source itself.
        tree.write("a/new/inner.txt");
        EXPECT_TRUE(watch.collector.waitFor(tree.path("a/new"), F::itemCreated | F::itemIsDir));

        watch.watcher.stop();
        // A hand-over after the stop must be ignored and must not bring the source back.
        watchFolder(tree.path("c"));
        EXPECT_EQ(watch.watcher.sourceDescription(), "");
    }
    watchFolder(tree.path("c"));
}

TEST(FSWatcherTest, AutomaticChoiceNamesTheSourceInUse) {
    test::TempTree tree;
    Watch watch({tree.root()}, FSEventSourceKind::automatic);
    ASSERT_TRUE(watch.watcher.start());
    // Which source is picked depends on what the machine permits, so the test accepts either and
    // checks only that the description agrees with the kind.
    std::optional<FSEventSourceKind> kind = watch.watcher.sourceKind();
    ASSERT_TRUE(kind.has_value());
    if (*kind == FSEventSourceKind::fanotify) {
        EXPECT_EQ(watch.watcher.sourceDescription(), "fanotify");
    } else {
        EXPECT_EQ(watch.watcher.sourceDescription(), "inotify (1 watches)");
    }
}

TEST(FSWatcherTest, AMissingRootDoesNotStart) {
    test::TempTree tree;
    for (FSEventSourceKind kind : {FSEventSourceKind::inotify, FSEventSourceKind::automatic}) {
        Watch watch({tree.path("missing")}, kind);
        EXPECT_FALSE(watch.watcher.start());
        EXPECT_FALSE(watch.watcher.isRunning());
    }
}

TEST(FSWatcherTest, VolumeIdentityIsAStableUuidPerDevice) {
    test::TempTree tree;
    struct stat info;
    ASSERT_EQ(stat(tree.root().c_str(), &info), 0);
    int32_t device = vorn_device_id(major(info.st_dev), minor(info.st_dev));
    std::optional<std::string> identity = FSWatcher::uuid(device);
    ASSERT_TRUE(identity.has_value());
    EXPECT_TRUE(std::regex_match(*identity, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << *identity;
    // This value would pass the pattern above, so it has to be ruled out separately.
    EXPECT_NE(*identity, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(FSWatcher::uuid(device), identity);
    // A device number that matches no device must give no identity instead of an invented one.
    EXPECT_FALSE(FSWatcher::uuid(vorn_device_id(4000, 999999)).has_value());
}

// The batch rules, fed straight into the context.
struct BatchCase {
    const char* name;
    std::vector<std::string> roots;
    uint64_t sinceWhen = 1;
    std::vector<FSChange> events;
    std::vector<std::string> delivered;
    bool mustRescanAll = false;
    int64_t replayed = 0;
    bool historyDone = false;
    bool dataPrefix = false;
    uint64_t latest = 0;
};

// In the second case, ids 2 and 3 are counted as replayed, the bare marker with id 4 is swallowed,
// and id 6 is delivered without being counted. That gives three paths, a replay count of 2 and a
// newest id of 6.
TEST(WatchContextTest, AppliesTheBatchRules) {
    const BatchCase cases[] = {
        {.name = "a batch of only the history-done marker delivers nothing",
         .roots = {"/r"},
         .events = {{"/r", F::historyDone, 5}},
         .delivered = {},
         .historyDone = true,
         .latest = 5},
        {.name = "events before the marker are replayed, after it not",
         .roots = {"/r"},
         .events = {{"/r/a", F::itemCreated, 2},
                    {"/r/b", F::itemCreated, 3},
                    {"/r", F::historyDone, 4},
                    {"/r/c", F::itemCreated, 6}},
         .delivered = {"/r/a", "/r/b", "/r/c"},
         .replayed = 2,
         .historyDone = true,
         .latest = 6},
        {.name = "the marker with other bits is delivered but not counted",
         .roots = {"/r"},
         .events = {{"/r/a", F::historyDone | F::itemCreated, 2}},
         .delivered = {"/r/a"},
         .historyDone = true,
         .latest = 2},
        {.name = "kernel-dropped on the Data volume counts as the root /",
         .roots = {"/"},
         .events = {{"/System/Volumes/Data", F::kernelDropped, 7}},
         .delivered = {"/System/Volumes/Data"},
         .mustRescanAll = true,
         .replayed = 1,
         .dataPrefix = true,
         .latest = 7},
        {.name = "the Data volume with a trailing slash is the root / too",
         .roots = {"/"},
         .events = {{"/System/Volumes/Data/", F::mustScanSubDirs, 7}},
         .delivered = {"/System/Volumes/Data/"},
         .mustRescanAll = true,
         .replayed = 1,
         .dataPrefix = true,
         .latest = 7},
        {.name = "a name that only starts like the Data volume is not it",
         .roots = {"/"},
         .events = {{"/System/Volumes/Database", F::kernelDropped, 7}},
         .delivered = {"/System/Volumes/Database"},
         .replayed = 1,
         .latest = 7},
        {.name = "must-scan below the root leaves the rescan to the folder",
         .roots = {"/"},
         .events = {{"/usr/x", F::mustScanSubDirs | F::userDropped | F::kernelDropped, 3}},
         .delivered = {"/usr/x"},
         .replayed = 1,
         .latest = 3},
        {.name = "wrapped ids anywhere force a rescan",
         .roots = {"/r"},
         .events = {{"/r/deep/x", F::eventIdsWrapped, 3}},
         .delivered = {"/r/deep/x"},
         .mustRescanAll = true,
         .replayed = 1,
         .latest = 3},
        {.name = "user-dropped on one of several roots forces a rescan",
         .roots = {"/r", "/s"},
         .events = {{"/s/a", F::itemModified, 3}, {"/s", F::userDropped, 4}},
         .delivered = {"/s/a", "/s"},
         .mustRescanAll = true,
         .replayed = 2,
         .latest = 4},
        {.name = "latest never moves backwards",
         .roots = {"/r"},
         .sinceWhen = 100,
         .events = {{"/r/a", F::itemCreated, 50}},
         .delivered = {"/r/a"},
         .replayed = 1,
         .latest = 100},
    };
    for (const BatchCase& c : cases) {
        std::vector<FSChange> got;
        bool rescan = false;
        // Counting the calls tells an empty delivery from none: a batch holding only the marker
        // must still call the handler once, with an empty list.
        int calls = 0;
        WatchContext context(c.roots, c.sinceWhen, [&](std::vector<FSChange> changes, bool mustRescanAll) {
            got = std::move(changes);
            rescan = mustRescanAll;
            ++calls;
        });
        context.deliver(c.events);
        EXPECT_EQ(calls, 1) << c.name;
        std::vector<std::string> paths;
        for (const FSChange& change : got) paths.push_back(change.path);
        EXPECT_EQ(paths, c.delivered) << c.name;
        EXPECT_EQ(rescan, c.mustRescanAll) << c.name;
        EXPECT_EQ(context.replayed(), c.replayed) << c.name;
        EXPECT_EQ(context.historyDone(), c.historyDone) << c.name;
        EXPECT_EQ(context.dataPrefix(), c.dataPrefix) << c.name;
        EXPECT_EQ(context.latest(), c.latest) << c.name;
    }
}

TEST(WatchContextTest, CountersSurviveLaterBatchesAndTheHandlerMayReadThem) {
    // The handler needs the context, which does not exist yet while the handler is being written.
    // The pointer is filled in before the first delivery, the earliest moment it is used.
    WatchContext* self = nullptr;
    int64_t seenReplayed = -1;
    // Reading the counter here requires that the context updates it before calling the handler,
    // and that it holds no lock the reader would need.
    WatchContext context({"/r"}, 1, [&](std::vector<FSChange>, bool) { seenReplayed = self->replayed(); });
    self = &context;
    context.deliver({{"/r/a", F::itemCreated, 2}});
    EXPECT_EQ(seenReplayed, 1);
    context.deliver({{"/r", F::historyDone, 3}});
    // The marker came in an earlier batch, so neither event adds to the replay count, which stays
    // at 1. The second path sets the Data volume flag even though the watched root is /r.
    context.deliver({{"/r/b", F::itemCreated, 4}, {"/System/Volumes/Data/x", F::itemCreated, 5}});
    EXPECT_EQ(seenReplayed, 1);
    EXPECT_TRUE(context.historyDone());
    EXPECT_TRUE(context.dataPrefix());
    EXPECT_EQ(context.latest(), 5u);
}

}  // namespace
}  // namespace nuvra
