/*
 * Changes a small temporary folder tree on disk, feeds the matching change events to an updater,
 * and checks that the index ends up as a new scan of the same tree would build it. A fixture owns
 * the tree, the configuration, the store and the updater, and turns relative paths into events
 * with rising ids. The order matters in each test that touches the disk: change the disk first,
 * apply the batch next, compare last, because the comparison scans the disk at that moment. The
 * summary counters are checked too, since an equal end state alone would not show how much work
 * was done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "index/IndexStore.h"
#include "live/IndexUpdater.h"
#include "scan/Scanner.h"
#include "StoreFixture.h"
#include "TempTree.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

constexpr uint32_t kMustScan = 0x01;

// Supplies both the starting index and the expected one. The scan result is dereferenced without a
// check, so the configured root must be scannable.
std::shared_ptr<IndexStore> scanned(const IndexConfig& config) {
    auto store = IndexStore::build(std::move(*Scanner(config, 2).run()), config);
    store->buildHash();
    return store;
}

// Ordering looks at the path alone while equality looks at all three fields. A set therefore holds
// one row per path, and comparing two sets still catches an entry whose flags or kind differ.
struct Row {
    std::string path;
    uint8_t flags;
    uint8_t kind;
    bool operator<(const Row& o) const { return path < o.path; }
    bool operator==(const Row& o) const = default;
};

// Live entries with what a search sees of them; deleted flags aside, equal to a fresh scan's.
std::set<Row> live(const IndexStore& store) {
    std::set<Row> rows;
    for (uint32_t id = 0; id < store.count(); ++id)
        if (store.isLive(id)) rows.insert({store.pathBytes(id), store.flags()[id], store.kind()[id]});
    return rows;
}

// Member order matters: the configuration's initializer reads the root of the tree, so the tree
// must be constructed first.
struct Fixture {
    TempTree t;
    IndexConfig config = test::fixtureConfig(t.root());
    std::shared_ptr<IndexStore> store;
    IndexUpdater updater{config};
    uint64_t nextId = 100;

    Fixture() {
        t.write("docs/report.pdf", "1");
        t.write("docs/old/notes.txt", "2");
        t.write("docs/old/deeper/x.txt");
        t.write("music/song.mp3");
        // The updater was already constructed from the earlier configuration, so it is built again
        // after this change. Updater and scan must use the same settings or their results could
        // differ.
        config.indexDependencyDirs = false;
        updater = IndexUpdater(config);
        store = scanned(config);
    }
    // Ids continue from one call to the next, starting at 100, so a second batch in the same test
    // is newer than the first.
    ApplySummary apply(std::vector<std::pair<std::string, uint32_t>> events) {
        std::vector<FSChange> batch;
        for (auto& [relative, flags] : events) batch.push_back({t.path(relative), flags, nextId++});
        return updater.apply(batch, *store);
    }
    void expectLikeAFreshScan() { EXPECT_EQ(live(*store), live(*scanned(config))); }
};

TEST(IndexUpdater, ANewFolderIsInsertedAndReadSoMissedFilesAppear) {
    Fixture f;
    f.t.write("new/inner/a.txt");
    f.t.write("new/b.txt");
    auto summary = f.apply({{"new/b.txt", 0x100}});
    EXPECT_EQ(summary.inserted, 4);  // new, new/b.txt, then the read adds inner and inner/a.txt
    EXPECT_GE(summary.scannedDirs, 1);
    f.expectLikeAFreshScan();
}

// One event for the top folder is enough: the three entries below it have no event of their own,
// yet all four are counted as removed.
TEST(IndexUpdater, DeletingAFolderRemovesItsWholeSubtree) {
    Fixture f;
    fs::remove_all(f.t.path("docs/old"));
    auto summary = f.apply({{"docs/old", 0x200}});
    EXPECT_EQ(summary.removed, 4);  // old, notes.txt, deeper, x.txt
    f.expectLikeAFreshScan();
    EXPECT_FALSE(f.store->resolve(f.t.path("docs/old/deeper/x.txt")));
}

// The file is never on disk. Because ids of dead entries still count towards count(), the
// unchanged count shows that no entry was added and then marked deleted.
TEST(IndexUpdater, CreatedAndDeletedInOneBatchLeavesNothing) {
    Fixture f;
    auto before = f.store->count();
    auto summary = f.apply({{"ghost.txt", 0x100}, {"ghost.txt", 0x200}});
    EXPECT_EQ(summary.inserted + summary.removed, 0);
    EXPECT_EQ(f.store->count(), before);
    f.expectLikeAFreshScan();
}

// The id is taken before the swap because the path resolves to the new folder afterwards. The old
// id must stay valid to query and report itself as not live.
TEST(IndexUpdater, AFileReplacedByAFolderBecomesANewEntry) {
    Fixture f;
    auto old = f.store->resolve(f.t.path("music/song.mp3"));
    fs::remove(f.t.path("music/song.mp3"));
    f.t.write("music/song.mp3/track.txt");
    auto summary = f.apply({{"music/song.mp3", 0x100}});
    EXPECT_GE(summary.inserted, 2);
    EXPECT_FALSE(f.store->isLive(*old));
    f.expectLikeAFreshScan();
}

// The event names docs, but the changes lie one level deeper in docs/old, so reconciling has to
// descend. The three removals are notes.txt, deeper and x.txt.
TEST(IndexUpdater, MustScanReconcilesAFolderWithTheDisk) {
    Fixture f;
    fs::remove(f.t.path("docs/old/notes.txt"));
    fs::remove_all(f.t.path("docs/old/deeper"));
    f.t.write("docs/old/fresh.txt");
    auto summary = f.apply({{"docs", kMustScan}});
    EXPECT_EQ(summary.removed, 3);
    f.expectLikeAFreshScan();
}

TEST(IndexUpdater, ExcludedFoldersAreIgnoredButTheirParentIsUpdated) {
    Fixture f;
    f.t.write("docs/node_modules/pkg/index.js");
    auto summary = f.apply({{"docs/node_modules/pkg/index.js", 0x100}, {"docs/node_modules", 0x100}});
    EXPECT_EQ(summary.inserted + summary.updated + summary.scannedDirs, 0);
    summary = f.apply({{"docs/node_modules", 0x100}, {"docs", 0x1000}});
    EXPECT_EQ(summary.inserted, 0);
    EXPECT_EQ(summary.updated, 1) << "the excluded folder's parent is still updated";
    f.expectLikeAFreshScan();
}

// Calls the updater directly, since the fixture's helper would place the path inside the tree and
// assign its own id. The version rises by exactly one although no entry changed.
TEST(IndexUpdater, AnEmptyBatchStillRecordsTheEventIdOnce) {
    Fixture f;
    uint64_t version = f.store->version();
    std::vector<FSChange> batch = {{"/somewhere/else", 0x100, 777}};
    auto summary = f.updater.apply(batch, *f.store);
    EXPECT_EQ(summary.inserted + summary.updated + summary.removed, 0);
    EXPECT_EQ(f.store->lastEventId(), 777u);
    EXPECT_EQ(f.store->version(), version + 1);
}

// Only the two folder names are reported. The four old entries go, and the files below the new
// name must be found by reading the folder.
TEST(IndexUpdater, RenamedFoldersMoveTheirSubtree) {
    Fixture f;
    fs::rename(f.t.path("docs/old"), f.t.path("music/moved"));
    auto summary = f.apply({{"docs/old", 0x800}, {"music/moved", 0x800}});
    EXPECT_EQ(summary.removed, 4);
    f.expectLikeAFreshScan();
    EXPECT_TRUE(f.store->resolve(f.t.path("music/moved/deeper/x.txt")));
}

// The total is the 25,000 files plus the folder itself. The callback counts into a local variable
// by reference, which is fine while the updater lives no longer than the test.
TEST(IndexUpdater, LargeReadsMergeInChunks) {
    Fixture f;
    for (int i = 0; i < 25000; ++i) f.t.write("bulk/f" + std::to_string(i));
    int chunks = 0;
    f.updater.onMergeChunk = [&] { ++chunks; };
    auto summary = f.apply({{"bulk", 0x100}});
    EXPECT_EQ(summary.inserted, 25001);
    EXPECT_EQ(chunks, 2);
    f.expectLikeAFreshScan();
}

// More direct changes than one write lock takes: a folder deleted early in the batch and its files in
// the next chunk, then new files; the outcome is that of one pass.
TEST(IndexUpdater, LargeBatchesOfDirectChangesApplyAsOne) {
    Fixture f;
    // Sized from the updater's own constant, so the batch exceeds one chunk even if that constant
    // changes.
    const int gone = static_cast<int>(IndexUpdater::mergeChunkEntries) + 1000;
    for (int i = 0; i < gone; ++i) f.t.write("gone/g" + std::to_string(i));
    // The files were written after the fixture's first scan, so a new scan is needed to have them
    // in the index before they are deleted.
    f.store = scanned(f.config);
    fs::remove_all(f.t.path("gone"));
    std::vector<std::pair<std::string, uint32_t>> events{{"gone", 0x200}};
    for (int i = 0; i < gone; ++i) events.emplace_back("gone/g" + std::to_string(i), 0x200);
    for (int i = 0; i < 5000; ++i) {
        f.t.write("docs/new" + std::to_string(i));
        events.emplace_back("docs/new" + std::to_string(i), 0x100);
    }
    auto summary = f.apply(events);
    // Each file is covered twice, by the folder's event and by its own, but must be counted once:
    // the files plus one folder.
    EXPECT_EQ(summary.removed, gone + 1);
    EXPECT_EQ(summary.inserted, 5000);
    EXPECT_EQ(summary.scannedDirs, 0);
    f.expectLikeAFreshScan();
    EXPECT_TRUE(f.store->resolve(f.t.path("docs/new4999")));
    EXPECT_FALSE(f.store->resolve(f.t.path("gone")));
}

}  // namespace
}  // namespace nuvra
