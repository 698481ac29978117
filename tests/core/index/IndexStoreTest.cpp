/*
 * Builds small stores with makeStore and checks what can be read back: paths, columns, encoded
 * sizes, alternate names and lookups. The root takes id 0 and the listed entries take ids 1, 2, 3
 * and so on in list order, so the parent fields and the expected ids both follow from position in
 * the list. Columns and paths are readable straight after makeStore, while lookup and resolve find
 * nothing until buildHash has run. The size encoding and table capacity checks call static
 * functions and need no store.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "index/IndexStore.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

using test::makeStore;

TEST(IndexStore, PathsHaveExactlyOneSlashBetweenComponents) {
    auto slashRoot = makeStore("/", {{.parent = 0, .name = "Users", .directory = true},
                                     {.parent = 1, .name = "ana", .directory = true}});
    EXPECT_EQ(slashRoot->path(0), "/");
    EXPECT_EQ(slashRoot->path(1), "/Users");
    EXPECT_EQ(slashRoot->path(2), "/Users/ana");
    EXPECT_EQ(slashRoot->parentPath(2), "/Users");
    EXPECT_EQ(slashRoot->depth()[0], 0);
    EXPECT_EQ(slashRoot->depth()[2], 2);

    // Depth counts from the file system root, not from the store's root: "/Volumes/Data" itself
    // has depth 2, so "b", two levels below it, has depth 4.
    auto deeper = makeStore("/Volumes/Data", {{.parent = 0, .name = "a", .directory = true},
                                              {.parent = 1, .name = "b"}});
    EXPECT_EQ(deeper->path(0), "/Volumes/Data");
    EXPECT_EQ(deeper->path(2), "/Volumes/Data/a/b");
    EXPECT_EQ(deeper->depth()[0], 2);
    EXPECT_EQ(deeper->depth()[2], 4);
}

// Sizes below 2^31 are stored exactly. From there on the top bit is set and the other 31 bits hold
// the size in 4 KiB units, rounded down: 2147483649 / 4096 gives 0x80000, stored as 0x80080000,
// which decodes to 2147483648. Anything beyond 0x7FFFFFFF units saturates at 0xFFFFFFFF instead of
// wrapping.
TEST(IndexStore, SizeEncodingKeepsSmallSizesAndRoundsLargeOnesTo4KiB) {
    struct Case {
        uint64_t bytes;
        uint32_t stored;
        uint64_t decoded;
    } cases[] = {
        {.bytes = 0, .stored = 0, .decoded = 0},
        {.bytes = 2147483647, .stored = 2147483647, .decoded = 2147483647},
        {.bytes = 2147483648, .stored = 0x80080000, .decoded = 2147483648},
        {.bytes = 2147483649, .stored = 0x80080000, .decoded = 2147483648},
        {.bytes = 0x7FFFFFFF000, .stored = 0xFFFFFFFF, .decoded = 0x7FFFFFFF000},
        {.bytes = 0x7FFFFFFFFFF, .stored = 0xFFFFFFFF, .decoded = 0x7FFFFFFF000},
        {.bytes = UINT64_MAX, .stored = 0xFFFFFFFF, .decoded = 0x7FFFFFFF000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexStore::encodeSize(c.bytes), c.stored) << c.bytes;
        EXPECT_EQ(IndexStore::decodeSize(IndexStore::encodeSize(c.bytes)), c.decoded) << c.bytes;
    }
    // Times saturate at both ends of the unsigned 32-bit range, so a time before the epoch becomes
    // 0 and does not wrap to a far future one.
    EXPECT_EQ(IndexStore::clampTime(-5), 0u);
    EXPECT_EQ(IndexStore::clampTime(int64_t{1} << 33), 0xFFFFFFFFu);
}

TEST(IndexStore, NameRepairsInvalidUtf8ButNameBytesKeepsThem) {
    // 0xC3 opens a two-byte sequence but a space follows, and 0xFF never occurs in UTF-8. Each bad
    // byte becomes one U+FFFD (EF BF BD), and the space after 0xC3 survives.
    std::string bad = "caf\xC3 \xFFx";
    auto store = makeStore("/r", {{.parent = 0, .name = bad}});
    EXPECT_EQ(store->nameBytes(1), bad);
    EXPECT_EQ(store->name(1), "caf\xEF\xBF\xBD \xEF\xBF\xBDx");
    EXPECT_EQ(store->path(1), "/r/caf\xEF\xBF\xBD \xEF\xBF\xBDx");
}

TEST(IndexStore, BuildPlacesEveryEntryAndGroupsAlternatesByOwner) {
    auto store = makeStore("/r", {{.parent = 0, .name = "文档", .directory = true},
                                  {.parent = 1, .name = "Ärger.txt", .sizeBytes = 12, .mtime = 1700000000},
                                  {.parent = 1, .name = "café"},
                                  {.parent = 0, .name = "README.md"},
                                  {.parent = 1, .name = "中文Doc"}},
                           true, /*writers=*/3);
    ASSERT_EQ(store->count(), 6);
    // Root and five entries make 6 rows; a quarter of 6, rounded down, adds 1.
    EXPECT_EQ(store->capacity(), 7);  // a quarter spare
    EXPECT_EQ(store->liveCount(), 6);
    EXPECT_EQ(store->flags()[0], VornFlag::dir);
    EXPECT_EQ(store->kind()[0], static_cast<uint8_t>(Kind::folder));
    EXPECT_EQ(store->size(2), 12u);
    EXPECT_EQ(store->modified(2), 1700000000);

    std::vector<std::pair<uint32_t, std::string>> alternates;
    // Alternate k spans altOff[k] up to altOff[k + 1], so the offsets need one more element than
    // there are alternates.
    for (int64_t k = 0; k < store->altCount(); ++k)
        alternates.emplace_back(store->altOwner()[k], std::string(store->altNames() + store->altOff()[k],
                                                                  store->altOff()[k + 1] - store->altOff()[k]));
    // One entry can own several alternates, as the two Chinese names do. "café" (3) is not ASCII
    // but already lower case and has none; neither has "README.md" (4), despite its capitals.
    // Owners ascend even with three writers.
    std::vector<std::pair<uint32_t, std::string>> expected = {
        {1, "wendang"}, {1, "wd"}, {2, "ärger.txt"}, {5, "zhongwendoc"}, {5, "zwdoc"}};
    EXPECT_EQ(alternates, expected);
    EXPECT_EQ(store->altOff()[store->altCount()], store->altLen());
}

// The scan hands its entries over in pages of 2^17 ids and 2 MiB of names: enough entries to fill
// more than one of each, with names of an odd length so that one straddles two name pages.
TEST(IndexStore, BuildKeepsEntriesAcrossScanPages) {
    constexpr uint32_t kEntries = ScanColumns::entriesPerPage + 5000;
    std::vector<test::FixtureEntry> entries;
    for (uint32_t k = 0; k < kEntries; ++k) {
        char name[32];
        // Every thousandth name is not ASCII, so it has an alternate.
        std::snprintf(name, sizeof name, k % 1000 == 999 ? "Éntry-%016u" : "entry-%016u", k);
        // Size and time both depend on k, so a row copied to the wrong place shows up in the
        // checks below.
        entries.push_back({.parent = 0, .name = name, .sizeBytes = k, .mtime = 1'600'000'000 + k});
    }
    auto store = makeStore("/r", entries, true, /*writers=*/3);
    ASSERT_EQ(store->count(), kEntries + 1);
    ASSERT_GT(store->namesLen(), static_cast<int64_t>(ScanColumns::namePageBytes));
    for (uint32_t k = 0; k < kEntries; ++k) {
        const uint32_t id = k + 1;
        ASSERT_EQ(store->nameBytes(id), entries[k].name) << id;
        ASSERT_EQ(store->parent()[id], 0u) << id;
        ASSERT_EQ(store->size(id), k) << id;
        ASSERT_EQ(store->modified(id), 1'600'000'000 + k) << id;
    }
    // 136072 entries give 136 alternates, the last for k = 135999; the remaining 72 entries do not
    // reach another thousandth name.
    ASSERT_EQ(store->altCount(), kEntries / 1000);
    for (int64_t a = 0; a < store->altCount(); ++a) {
        const uint32_t owner = store->altOwner()[a];
        EXPECT_EQ(owner, static_cast<uint32_t>(1000 * a + 1000)) << a;
        // "É" takes two bytes in UTF-8, so substr(7) drops exactly "Éntry-" and keeps the digits.
        // The owner's entry is at owner - 1 because the root is not in the list.
        EXPECT_EQ(std::string_view(store->altNames() + store->altOff()[a], store->altOff()[a + 1] - store->altOff()[a]),
                  "éntry-" + entries[owner - 1].name.substr(7));
    }
}

TEST(IndexStore, AnEmptyScanGivesTheRootAlone) {
    auto store = makeStore("/r", {});
    EXPECT_EQ(store->count(), 1);
    // The root's path is not counted among the name bytes, yet resolve still finds it.
    EXPECT_EQ(store->namesLen(), 0);
    EXPECT_EQ(store->altCount(), 0);
    EXPECT_EQ(store->path(0), "/r");
    store->buildHash();
    EXPECT_EQ(store->resolve("/r"), 0u);
}

TEST(IndexStore, AllocatedBytesCountsEveryColumn) {
    auto store = makeStore("/r", {{.parent = 0, .name = "a"}, {.parent = 0, .name = "é"}});
    int64_t before = store->allocatedBytes();
    // The alternates' offsets have one closing element, hence altCapacity + 1 there but plain
    // altCapacity for the owners.
    EXPECT_EQ(before, 19 * store->capacity() + 4 + store->namesCapacity() + 4 * (store->altCapacity() + 1) +
                          4 * store->altCapacity() + store->altNamesCapacity());
    store->buildHash();
    // Three entries still get the smallest table, 1024 slots of 4 bytes each.
    EXPECT_EQ(store->allocatedBytes(), before + 4 * 1024);
}

TEST(LookupTable, CapacityFollowsTheEightyPercentRule) {
    // The capacity is count / 0.8 rounded up, with a floor of 1024: 819 needs 1023.75 and still
    // fits, 820 needs 1025. It is not rounded to a power of two.
    EXPECT_EQ(IndexStore::tableCapacityFor(1), 1024);
    EXPECT_EQ(IndexStore::tableCapacityFor(819), 1024);
    EXPECT_EQ(IndexStore::tableCapacityFor(820), 1025);
    EXPECT_EQ(IndexStore::tableCapacityFor(1000000), 1250000);
}

TEST(LookupTable, ResolvesPathsAndRejectsWhatIsNotThere) {
    auto store = makeStore("/Users", {{.parent = 0, .name = "ana", .directory = true},
                                      {.parent = 1, .name = "notes.txt"},
                                      {.parent = 0, .name = "bo", .directory = true},
                                      {.parent = 3, .name = "notes.txt"}});
    EXPECT_FALSE(store->lookup(0, "ana")) << "no table yet";
    EXPECT_FALSE(store->resolve("/Users"));
    store->buildHash();
    EXPECT_TRUE(store->hashReady());

    // An empty id means the path must not resolve. "/Usersx" and "/User" check that the root
    // matches as a whole component, not as a text prefix; repeated and trailing slashes are
    // ignored.
    struct Case {
        const char* path;
        std::optional<uint32_t> id;
    } cases[] = {
        {.path = "/Users", .id = 0},          {.path = "/Users/", .id = 0},
        {.path = "/Users/ana", .id = 1},      {.path = "/Users//ana/", .id = 1},
        {.path = "/Users/ana/notes.txt", .id = 2}, {.path = "/Users/bo/notes.txt", .id = 4},
        {.path = "/Usersx", .id = {}},        {.path = "/User", .id = {}},
        {.path = "/Users/ana/notes.txt/x", .id = {}},  // through a file
        {.path = "/Users/ANA", .id = {}},     {.path = "/Users/carl", .id = {}},
    };
    for (const Case& c : cases) EXPECT_EQ(store->resolve(c.path), c.id) << c.path;
    // The same name under two folders gives two ids, so the parent is part of the key.
    EXPECT_EQ(store->lookup(1, "notes.txt"), 2u);
    EXPECT_EQ(store->lookup(3, "notes.txt"), 4u);
}

TEST(LookupTable, CaseInsensitiveStoresFoldAsciiOnly) {
    auto folded = makeStore("/r", {{.parent = 0, .name = "README.txt"}, {.parent = 0, .name = "Émile"}},
                            /*caseSensitiveNames=*/false);
    folded->buildHash();
    EXPECT_EQ(folded->lookup(0, "Readme.TXT"), 1u);
    EXPECT_EQ(folded->resolve("/r/readme.txt"), 1u);
    EXPECT_EQ(folded->lookup(0, "Émile"), 2u);
    EXPECT_FALSE(folded->lookup(0, "émile")) << "non-ASCII letters do not fold";

    auto exact = makeStore("/r", {{.parent = 0, .name = "README.txt"}}, /*caseSensitiveNames=*/true);
    exact->buildHash();
    EXPECT_FALSE(exact->lookup(0, "Readme.TXT"));
    EXPECT_EQ(exact->lookup(0, "README.txt"), 1u);
}

TEST(LookupTable, ManyEntriesAllResolve) {
    std::vector<test::FixtureEntry> entries;
    for (int d = 0; d < 50; ++d) {
        entries.push_back({.parent = 0, .name = "dir" + std::to_string(d), .directory = true});
        // Taken right after the push, the list's size equals the new folder's id, since the root
        // holds 0: the folders get 1, 42, 83 and so on.
        uint32_t dirId = static_cast<uint32_t>(entries.size());
        for (int f = 0; f < 40; ++f) entries.push_back({.parent = dirId, .name = "file" + std::to_string(f)});
    }
    auto store = makeStore("/", entries);
    store->buildHash();
    EXPECT_EQ(store->tableCapacity(), IndexStore::tableCapacityFor(store->count()));
    // 2051 entries share a table of 2564 slots, and "file0" alone occurs under 50 parents, so
    // colliding or equal names must still lead to their own ids.
    for (uint32_t id = 0; id < store->count(); ++id) EXPECT_EQ(store->resolve(store->path(id)), id);
}

}  // namespace
}  // namespace nuvra
