/*
 * Checks how entries are marked as deleted and how a store is then rebuilt without them. Apart
 * from the threshold test, the tests start from the same eight-entry tree. remove marks the entry
 * it is given, sweep carries the mark down to everything below it, and compacted() builds a second
 * store holding the live entries under new, dense ids. The old store stays readable afterwards, so
 * the tests can compare the two. Once something was deleted the ids of both stores differ, which
 * is why entries are then matched by path.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "index/IndexStore.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

using test::makeStore;

// The bytes of key k run from altOff[k] up to, not including, altOff[k + 1], so the offsets hold
// one element more than there are keys. An owner with several keys appears once per key.
std::vector<std::pair<uint32_t, std::string>> alternatesOf(const IndexStore& s) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int64_t k = 0; k < s.altCount(); ++k)
        out.emplace_back(s.altOwner()[k], std::string(s.altNames() + s.altOff()[k], s.altOff()[k + 1] - s.altOff()[k]));
    return out;
}

// root ─ a ─ b ─ c ─ d.txt, root ─ 文档 ─ 报告.pdf, root ─ keep.txt
std::shared_ptr<IndexStore> chainStore() {
    // The root takes id 0 and the entries take 1 to 7 in list order, so a is 1, 文档 is 5 and
    // keep.txt is 7. The tests below use these numbers directly; a new entry belongs at the end of
    // the list.
    auto store = makeStore("/r", {{.parent = 0, .name = "a", .directory = true},
                                  {.parent = 1, .name = "b", .directory = true},
                                  {.parent = 2, .name = "c", .directory = true},
                                  {.parent = 3, .name = "d.txt", .sizeBytes = 9, .mtime = 99},
                                  {.parent = 0, .name = "文档", .directory = true},
                                  {.parent = 5, .name = "报告.pdf", .sizeBytes = 7, .mtime = 77},
                                  {.parent = 0, .name = "keep.txt", .sizeBytes = 3, .mtime = 33}});
    store->buildHash();
    return store;
}

TEST(Compaction, SweepMarksEveryLevelBelowADeletedFolderOnce) {
    auto store = chainStore();
    EXPECT_TRUE(store->remove(1));
    // The result counts newly marked entries: b, c and d.txt. The folder a was already marked by
    // remove, which is why deletedCount is 4 and a second sweep finds nothing.
    EXPECT_EQ(store->sweep(), 3u);
    for (uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_FALSE(store->isLive(id)) << id;
    EXPECT_EQ(store->deletedCount(), 4u);
    EXPECT_EQ(store->liveCount() + store->deletedCount(), store->count());
    EXPECT_EQ(store->sweep(), 0u);
    EXPECT_EQ(store->deletedCount(), 4u);

    auto rootOnly = makeStore("/r", {});
    EXPECT_EQ(rootOnly->sweep(), 0u);
    EXPECT_EQ(rootOnly->liveCount(), 1);
}

// The limit is the larger of 100000 and a quarter of the entries, and the deleted count has to
// exceed it. With 300000 entries a quarter is 75000, so 100000 rules; with 500000 the quarter,
// 125000, rules.
TEST(Compaction, ThresholdIsAHundredThousandOrAQuarter) {
    struct Case {
        int entries;
        uint32_t deleted;
        bool needed;
    } cases[] = {
        {.entries = 300000, .deleted = 100000, .needed = false}, {.entries = 300000, .deleted = 100001, .needed = true},
        {.entries = 500000, .deleted = 125000, .needed = false}, {.entries = 500000, .deleted = 125001, .needed = true},
        {.entries = 1, .deleted = 0, .needed = false},
    };
    for (const Case& c : cases) {
        // The root is an entry too, hence one less here. For the case of one entry the list is
        // empty.
        std::vector<test::FixtureEntry> entries(static_cast<size_t>(c.entries - 1), {.parent = 0, .name = "f"});
        auto store = makeStore("/r", entries);
        ASSERT_EQ(store->count(), c.entries);
        // Sets the counter alone, without marking entries, because needsCompaction is tested here
        // for its arithmetic.
        store->setDeletedCount(c.deleted);
        EXPECT_EQ(store->needsCompaction(), c.needed) << c.entries << " / " << c.deleted;
    }
}

TEST(Compaction, StoreWithoutDeletionsCompactsToTheSameStore) {
    auto store = chainStore();
    store->setHomeIndex(5);
    store->setLastEventId(12);
    store->setVersion(4);
    store->setScanFinishedAt(1700000000);
    store->setVolumeId("uuid");
    auto compact = store->compacted();
    ASSERT_EQ(compact->count(), store->count());
    // With nothing deleted no id moves, so both stores can be compared at the same index.
    for (uint32_t id = 0; id < store->count(); ++id) {
        EXPECT_EQ(compact->nameBytes(id), store->nameBytes(id));
        EXPECT_EQ(compact->parent()[id], store->parent()[id]);
        EXPECT_EQ(compact->flags()[id], store->flags()[id]);
        EXPECT_EQ(compact->depth()[id], store->depth()[id]);
    }
    EXPECT_EQ(alternatesOf(*compact), alternatesOf(*store));
    EXPECT_EQ(compact->homeIndex(), 5u);
    EXPECT_EQ(compact->lastEventId(), 12u);
    EXPECT_EQ(compact->version(), 4u);
    EXPECT_EQ(compact->scanFinishedAt(), 1700000000u);
    EXPECT_EQ(compact->volumeId(), "uuid");
    EXPECT_EQ(compact->rootPath(), "/r");
    EXPECT_EQ(compact->configFingerprint(), store->configFingerprint());
    EXPECT_TRUE(compact->hashReady());
    EXPECT_EQ(compact->tableUsed(), compact->count());
    // Compaction leaves a quarter of the count as room for inserts: 8 entries give a capacity of
    // 10.
    EXPECT_EQ(compact->capacity(), compact->count() + compact->count() / 4);
}

TEST(Compaction, KeepsEveryLivePathAndDropsTheRest) {
    auto store = chainStore();
    // This entry gets id 8. After both removals and the sweep, the root, a, keep.txt and Ärger
    // remain: 4 of 9 entries.
    uint32_t added = store->insert(1, "Ärger", {.type = 0, .bsdFlags = 0, .size = 5, .mtime = 55});
    store->setHomeIndex(5);
    store->remove(2);
    store->remove(5);  // the home entry, a folder
    store->sweep();
    auto compact = store->compacted();
    EXPECT_EQ(compact->count(), store->liveCount());
    EXPECT_EQ(compact->liveCount(), compact->count());
    EXPECT_EQ(compact->deletedCount(), 0u);
    EXPECT_EQ(compact->homeIndex(), noEntry);

    int live = 0;
    for (uint32_t id = 0; id < store->count(); ++id) {
        if (!store->isLive(id)) {
            EXPECT_EQ(compact->resolve(store->path(id)), std::nullopt) << store->path(id);
            continue;
        }
        ++live;
        auto now = compact->resolve(store->path(id));
        ASSERT_TRUE(now.has_value()) << store->path(id);
        EXPECT_EQ(compact->nameBytes(*now), store->nameBytes(id));
        EXPECT_EQ(compact->flags()[*now], store->flags()[id]);
        EXPECT_EQ(compact->mtime()[*now], store->mtime()[id]);
        EXPECT_EQ(compact->sizeC()[*now], store->sizeC()[id]);
        EXPECT_EQ(compact->kind()[*now], store->kind()[id]);
        EXPECT_EQ(compact->depth()[*now], store->depth()[id]);
    }
    // Guards against leftovers: each live path was found above, and the equal count leaves no room
    // for extra entries.
    EXPECT_EQ(live, compact->count());

    // 文档 (its pinyin keys) is gone with its folder, 报告.pdf had to follow; Ärger moved with its owner.
    uint32_t movedTo = *compact->resolve(store->path(added));
    EXPECT_EQ(alternatesOf(*compact), (std::vector<std::pair<uint32_t, std::string>>{{movedTo, "ärger"}}));
}

TEST(Compaction, HomeIndexFollowsItsEntry) {
    auto store = chainStore();
    store->setHomeIndex(5);
    store->remove(1);
    store->sweep();
    auto compact = store->compacted();
    // Ids 1 to 4 are dropped, so 文档 moves from 5 to 1, the first free id after the root.
    EXPECT_EQ(compact->homeIndex(), 1u);
    EXPECT_EQ(compact->path(1), "/r/文档");
}

TEST(Compaction, EntriesBelowADeletedFolderGoEvenWithoutASweep) {
    auto store = chainStore();
    store->remove(2);  // b, with c and d.txt still marked live
    auto compact = store->compacted();
    EXPECT_EQ(compact->count(), store->count() - 3);
    EXPECT_EQ(compact->resolve("/r/a/b/c/d.txt"), std::nullopt);
    // Parents must keep lower ids than their children after renumbering. The loop starts at 1
    // because the root has no parent before it.
    for (int64_t id = 1; id < compact->count(); ++id) EXPECT_LT(compact->parent()[id], id);
}

TEST(CompactionDeathTest, DeletedRootStopsTheProcess) {
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto store = chainStore();
    store->remove(0);
    EXPECT_DEATH(store->compacted(), "root is deleted");
}

}  // namespace
}  // namespace nuvra
