#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "index/EntryAttrs.h"
#include "index/IndexStore.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

using test::makeStore;

constexpr EntryAttrs kFile{.type = 0, .bsdFlags = 0, .size = 10, .mtime = 1700000000};
constexpr EntryAttrs kFolder{.type = 1, .bsdFlags = 0, .size = 4096, .mtime = 1700000000};

// Built in place: GCC 12 warns falsely (-Wrestrict) about `"e" + std::to_string(i)` at -O2.
std::string numbered(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

// 799 entries and a folder: a table of 1024 slots near its 85 % edge, columns and arena exactly full.
std::shared_ptr<IndexStore> nearlyFullStore() {
    std::vector<test::FixtureEntry> entries{{.parent = 0, .name = "dir", .directory = true}};
    for (int i = 0; i < 40; ++i) entries.push_back({.parent = 1, .name = numbered("in", i)});
    for (int i = 0; i < 758; ++i) entries.push_back({.parent = 0, .name = numbered("e", i), .sizeBytes = 5});
    auto store = makeStore("/r", entries);
    store->buildHash();
    return store;
}

// Everything a reader can see of an entry.
std::string rowOf(const IndexStore& s, uint32_t id) {
    return s.pathBytes(id) + "|" + std::to_string(s.parent()[id]) + "|" + std::to_string(s.flags()[id]) + "|" +
           std::to_string(s.kind()[id]) + "|" + std::to_string(s.depth()[id]) + "|" + std::to_string(s.sizeC()[id]) +
           "|" + std::to_string(s.mtime()[id]);
}

void expectSameEntries(const IndexStore& a, const IndexStore& b) {
    ASSERT_EQ(a.count(), b.count());
    EXPECT_EQ(a.namesLen(), b.namesLen());
    EXPECT_EQ(a.liveCount(), b.liveCount());
    EXPECT_EQ(a.deletedCount(), b.deletedCount());
    EXPECT_EQ(std::string_view(a.names(), a.namesLen()), std::string_view(b.names(), b.namesLen()));
    for (uint32_t id = 0; id < a.count(); ++id) {
        ASSERT_EQ(rowOf(a, id), rowOf(b, id)) << "entry " << id;
        // Every live entry is found again by its path, in both.
        if (a.isLive(id)) {
            EXPECT_EQ(a.resolve(a.pathBytes(id)), id) << a.pathBytes(id);
        }
        if (b.isLive(id)) {
            EXPECT_EQ(b.resolve(b.pathBytes(id)), id) << b.pathBytes(id);
        }
    }
}

// What another writer does between the room's preparation and its installation.
enum class Meanwhile { nothing, insertions, rewrites, removalAndSweep, outgrowsTheRoom };

struct RoomCase {
    const char* label;
    Meanwhile meanwhile;
    bool roomInstalled;  // whether the section then runs without growing or rebuilding
};

// The same writes on twin stores, one of them with room prepared before the section: the entries must
// come out identical, and a section that fits the room must neither grow nor rebuild anything itself.
TEST(IndexStoreRoom, PreparedRoomLeavesTheStoreAsGrowingInPlaceWould) {
    const RoomCase cases[] = {
        {.label = "nothing meanwhile", .meanwhile = Meanwhile::nothing, .roomInstalled = true},
        {.label = "entries inserted meanwhile", .meanwhile = Meanwhile::insertions, .roomInstalled = true},
        {.label = "entries rewritten meanwhile", .meanwhile = Meanwhile::rewrites, .roomInstalled = true},
        {.label = "a folder removed and swept meanwhile",
         .meanwhile = Meanwhile::removalAndSweep,
         .roomInstalled = true},
        {.label = "more inserted meanwhile than the room holds",
         .meanwhile = Meanwhile::outgrowsTheRoom,
         .roomInstalled = false},
    };
    constexpr int kSection = 300;
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.label);
        auto prepared = nearlyFullStore();
        auto plain = nearlyFullStore();
        int64_t sectionBytes = 0;
        for (int i = 0; i < kSection; ++i) sectionBytes += static_cast<int64_t>(numbered("s", i).size());

        auto room = prepared->read([&] { return prepared->prepareRoom(kSection, sectionBytes); });
        ASSERT_TRUE(room);
        EXPECT_GE(room->capacity(), prepared->count() + kSection);
        EXPECT_GE(room->namesCapacity(), prepared->namesLen() + sectionBytes);
        EXPECT_EQ(room->tableCapacity(), IndexStore::tableCapacityFor(prepared->count() + kSection));

        for (IndexStore* s : {prepared.get(), plain.get()}) {
            switch (c.meanwhile) {
                case Meanwhile::nothing:
                    break;
                case Meanwhile::insertions:
                    for (int i = 0; i < 20; ++i) s->insert(i % 2 ? 0 : 1, numbered("m", i), kFile);
                    break;
                case Meanwhile::rewrites:
                    s->update(2, "in0", {.type = 0, .bsdFlags = 0, .size = 99, .mtime = 1800000000});
                    s->setFlags(3, s->flags()[3] | VornFlag::noise);
                    s->insert(0, "late", kFile);
                    break;
                case Meanwhile::removalAndSweep:
                    s->remove(1);
                    s->sweep();
                    break;
                case Meanwhile::outgrowsTheRoom:
                    for (int i = 0; i < 2000; ++i) s->insert(0, numbered("flood", i), kFile);
                    break;
            }
        }
        prepared->write([&] { prepared->installRoom(*room); });

        const int64_t capacity = prepared->capacity();
        const int64_t namesCapacity = prepared->namesCapacity();
        const int64_t tableCapacity = prepared->tableCapacity();
        for (int i = 0; i < kSection; ++i) {
            for (IndexStore* s : {prepared.get(), plain.get()}) s->insert(0, numbered("s", i), i % 3 ? kFile : kFolder);
        }
        if (c.roomInstalled) {
            EXPECT_EQ(prepared->capacity(), capacity);
            EXPECT_EQ(prepared->namesCapacity(), namesCapacity);
            EXPECT_EQ(prepared->tableCapacity(), tableCapacity);
            EXPECT_EQ(prepared->tableUsed(), prepared->count());
        }
        expectSameEntries(*prepared, *plain);
    }
}

TEST(IndexStoreRoom, NoRoomIsPreparedWhereTheStoreHasEnough) {
    auto store = nearlyFullStore();
    auto room = store->prepareRoom(1000, 10000);
    ASSERT_TRUE(room);
    store->installRoom(*room);
    EXPECT_FALSE(store->prepareRoom(1000, 10000));
    EXPECT_TRUE(store->prepareRoom(1001, 0));  // one entry beyond the grown columns

    // Without a table nothing is built ahead: the first insertion builds it, as it always did.
    auto bare = makeStore("/r", {});
    auto columnsOnly = bare->prepareRoom(10, 10);
    ASSERT_TRUE(columnsOnly);
    EXPECT_EQ(columnsOnly->tableCapacity(), 0);
    bare->installRoom(*columnsOnly);
    EXPECT_FALSE(bare->hashReady());
    uint32_t id = bare->insert(0, "first", kFile);
    EXPECT_EQ(bare->resolve("/r/first"), id);
}

}  // namespace
}  // namespace nuvra
