/*
 * Drives insert, update and remove on small stores and checks ids, flags, alternate keys, the hash
 * table and the counters after them. New entries are appended at the end, so ids stay stable, and
 * a removed entry keeps its slot and its path but is no longer found by lookup. An update that
 * changes the type retires the old id and appends a new one. expectConsistent holds the rules that
 * must survive a mutation, and several tests end with it. The last test runs thousands of random
 * steps against a plain map of the live tree.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Utf8.h"
#include "index/EntryAttrs.h"
#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

// Built in place: GCC 12 warns falsely (-Wrestrict) about `"e" + std::to_string(i)` at -O2.
std::string numbered(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

using test::makeStore;

constexpr EntryAttrs kFile{.type = 0, .bsdFlags = 0, .size = 10, .mtime = 1700000000};
// The size of 4096 is there to be dropped: the tests expect sizeC to be 0 for folders, which a
// size of 0 could not show.
constexpr EntryAttrs kFolder{.type = 1, .bsdFlags = 0, .size = 4096, .mtime = 1700000000};
constexpr EntryAttrs kLink{.type = 2, .bsdFlags = 0, .size = 7, .mtime = 1700000000};

// Lists the keys in stored order, not sorted, so a comparison also checks that new keys land
// behind the old ones.
std::vector<std::pair<uint32_t, std::string>> alternatesOf(const IndexStore& s) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (int64_t k = 0; k < s.altCount(); ++k)
        out.emplace_back(s.altOwner()[k], std::string(s.altNames() + s.altOff()[k], s.altOff()[k + 1] - s.altOff()[k]));
    return out;
}

// What every mutation must leave true.
void expectConsistent(const IndexStore& s) {
    // Recounts the deleted flags one by one, so that a counter raised twice for the same entry, or
    // not at all, shows up.
    int64_t deleted = 0;
    for (int64_t i = 0; i < s.count(); ++i) deleted += !s.isLive(static_cast<uint32_t>(i));
    EXPECT_EQ(deleted, s.deletedCount());
    EXPECT_EQ(s.liveCount() + s.deletedCount(), s.count());
    // The offset arrays have one element more than there are names; the last one must equal the
    // bytes in use, or the final name would have a wrong length.
    EXPECT_EQ(s.nameOff()[s.count()], s.namesLen());
    EXPECT_EQ(s.altOff()[s.altCount()], s.altLen());
    // Equal neighbours are allowed because one entry can own several keys. Ascending owners keep
    // the keys of an entry together in one run.
    for (int64_t k = 1; k < s.altCount(); ++k) EXPECT_LE(s.altOwner()[k - 1], s.altOwner()[k]);
    // A parent comes before its children, so a single pass in id order sees each folder before
    // what it contains. The root is left out, as no id precedes it.
    for (int64_t i = 1; i < s.count(); ++i) EXPECT_LT(s.parent()[i], i);
}

TEST(IndexStoreMutation, GrowthByHalfKeepsEveryEntry) {
    auto store = makeStore("/r", {});
    ASSERT_EQ(store->capacity(), 1);
    // Half of a capacity of 1 rounds down to 0, which is why growth needs a minimum of one.
    uint32_t a = store->insert(0, "a", kFolder);
    EXPECT_EQ(store->capacity(), 2);  // grows by at least one

    auto grown = makeStore("/r", {{.parent = 0, .name = "docs", .directory = true},
                                  {.parent = 1, .name = "x.txt", .sizeBytes = 5, .mtime = 9}});
    ASSERT_EQ(grown->count(), 3);
    ASSERT_EQ(grown->capacity(), 3);
    std::vector<std::string> before;
    for (uint32_t id = 0; id < 3; ++id) before.push_back(grown->path(id));
    // Names taken from the store's own arena: growth moves the arena while the name is being copied.
    uint32_t copy = grown->insert(1, grown->nameBytes(2), kFile);
    // Half of 3 rounds down to 1, so the full store grows from 3 to 4.
    EXPECT_EQ(grown->capacity(), 4);
    EXPECT_EQ(grown->path(copy), "/r/docs/x.txt");
    // Each name is read from the entry added just before, so the source lies in the arena that may
    // be moving. insert does not refuse a name its folder already has: all 200 entries are called
    // x.txt, and the count still reaches 204.
    for (int i = 0; i < 200; ++i) grown->insert(0, grown->nameBytes(static_cast<uint32_t>(grown->count() - 1)), kFile);
    EXPECT_EQ(grown->count(), 204);
    EXPECT_GE(grown->capacity(), grown->count());
    EXPECT_GE(grown->namesCapacity(), grown->namesLen());
    for (uint32_t id = 0; id < 3; ++id) EXPECT_EQ(grown->path(id), before[id]);
    EXPECT_EQ(grown->size(2), 5u);
    EXPECT_EQ(grown->modified(2), 9);
    EXPECT_EQ(store->path(a), "/r/a");
    expectConsistent(*grown);
}

TEST(IndexStoreMutation, InsertionClassifiesFromTheParent) {
    auto store = makeStore("/r", {{.parent = 0, .name = "proj", .directory = true},
                                  {.parent = 0, .name = "Tool.app", .directory = true},
                                  {.parent = 0, .name = "home", .directory = true}});
    // Has to come before the inserts, since an entry's userArea flag is decided when it is added:
    // the children of id 3 are expected to carry it.
    store->setHomeIndex(3);
    uint32_t modules = store->insert(1, "node_modules", kFolder);
    struct Case {
        uint32_t parent;
        std::string name;
        EntryAttrs attrs;
        uint8_t flags;
        Kind kind;
        uint32_t sizeC;
    } cases[] = {
        {.parent = modules,
         .name = "index.js",
         .attrs = kFile,
         .flags = VornFlag::noise,
         .kind = Kind::code,
         .sizeC = 10},
        {.parent = 2,
         .name = "Info.plist",
         .attrs = kFile,
         .flags = VornFlag::inPackage,
         .kind = Kind::code,
         .sizeC = 10},
        {.parent = 3,
         .name = "notes.pdf",
         .attrs = kFile,
         .flags = VornFlag::userArea,
         .kind = Kind::document,
         .sizeC = 10},
        {.parent = 3,
         .name = ".config",
         .attrs = kFolder,
         .flags = VornFlag::userArea | VornFlag::hidden | VornFlag::dir,
         .kind = Kind::folder,
         .sizeC = 0},
        {.parent = 1, .name = "link", .attrs = kLink, .flags = VornFlag::symlink, .kind = Kind::other, .sizeC = 7},
        {.parent = 1,
         .name = "big.iso",
         .attrs = {.type = 0, .bsdFlags = 0, .size = uint64_t{1} << 33, .mtime = -5},
         .flags = 0,
         .kind = Kind::archive,
         .sizeC = IndexStore::encodeSize(uint64_t{1} << 33)},
    };
    // The children inherit from their folder: noise below node_modules, inPackage below Tool.app,
    // userArea below the home entry. hidden, dir and symlink come from the entry's own name and
    // type.
    for (const Case& c : cases) {
        uint32_t id = store->insert(c.parent, c.name, c.attrs);
        EXPECT_EQ(id, store->count() - 1);
        EXPECT_EQ(store->flags()[id], c.flags) << c.name;
        EXPECT_EQ(store->kind()[id], static_cast<uint8_t>(c.kind)) << c.name;
        EXPECT_EQ(store->sizeC()[id], c.sizeC) << c.name;
        EXPECT_EQ(store->depth()[id], store->depth()[c.parent] + 1) << c.name;
        EXPECT_EQ(store->lookup(c.parent, c.name), id) << c.name;
        // A time before 1970 is stored as 0, so the -5 of big.iso reads back as 0.
        EXPECT_EQ(store->modified(id), c.attrs.mtime < 0 ? 0 : c.attrs.mtime);
    }
    expectConsistent(*store);
}

TEST(IndexStoreMutation, InsertingTheHomeFolderSetsHomeIndex) {
    const std::string home = IndexConfig::homeDirectory();
    std::vector<std::string> components;
    // Splits the path at its slashes, starting behind the leading one. For /home/me, the slash at
    // 5 ends "home" and the search goes on at 6; no further slash is found, so end becomes 8 and
    // "me" is the last component. Then at is 9 and the loop stops.
    for (size_t at = 1; at < home.size();) {
        size_t end = home.find('/', at);
        if (end == std::string::npos) end = home.size();
        components.push_back(home.substr(at, end - at));
        at = end + 1;
    }
    if (components.empty()) GTEST_SKIP() << "the home folder is /";

    auto store = makeStore("/", {{.parent = 0, .name = "elsewhere", .directory = true}});
    // The home folder's name one level too deep is not the home folder.
    store->insert(1, components.back(), kFolder);
    EXPECT_EQ(store->homeIndex(), noEntry);

    uint32_t parent = 0;
    // Builds the home path folder by folder, each insert using the id of the one before, so parent
    // ends as the id of the home folder itself.
    for (const std::string& name : components) parent = store->insert(parent, name, kFolder);
    EXPECT_EQ(store->homeIndex(), parent);
    EXPECT_EQ(store->path(parent), home);
    uint32_t inside = store->insert(parent, "file.txt", kFile);
    EXPECT_TRUE(store->flags()[inside] & VornFlag::userArea);
}

TEST(IndexStoreMutation, NonAsciiNamesGetAlternatesAtTheEnd) {
    struct Case {
        std::string name;
        std::vector<std::string> alternates;
    } cases[] = {
        {.name = "报告.docx", .alternates = {"baogao.docx", "bg.docx"}},
        {.name = "CAFÉ", .alternates = {"café"}},
        {.name = "Café", .alternates = {}},                // its lower case is what ASCII folding gives already
        {.name = "Cafe\xCC\x81", .alternates = {"café"}},  // decomposed on disk, stored as is
        {.name = "plain.txt", .alternates = {}},
    };
    auto store = makeStore("/r", {{.parent = 0, .name = "数据", .directory = true}});
    const int64_t initial = store->altCount();
    // The folder 数据 already owns two keys; they have to stay in front, unchanged, while the new
    // ones follow.
    auto expected = alternatesOf(*store);
    for (const Case& c : cases) {
        uint32_t id = store->insert(1, c.name, kFile);
        EXPECT_EQ(store->nameBytes(id), c.name);
        // The new id is the highest so far, so appending its keys keeps the owners ascending. CAFÉ
        // needs a key because ASCII folding alone gives "cafÉ", which does not match "café".
        for (const std::string& key : c.alternates) expected.emplace_back(id, key);
    }
    EXPECT_EQ(initial, 2);
    EXPECT_EQ(alternatesOf(*store), expected);
    expectConsistent(*store);
}

TEST(IndexStoreMutation, TableGrowsInPlaceUntil85PercentThenRebuilds) {
    std::vector<test::FixtureEntry> entries;
    // 799 entries and the root make 800 used slots. The names differ, so that every path can later
    // be resolved to exactly one id.
    for (int i = 0; i < 799; ++i) entries.push_back({.parent = 0, .name = numbered("e", i)});
    auto store = makeStore("/r", entries);
    store->buildHash();
    ASSERT_EQ(store->tableCapacity(), 1024);
    ASSERT_EQ(store->tableUsed(), 800);
    // Brings the table to 869, one insert below the last one that still fits: 870 gives 87000
    // against a limit of 87040, while 871 gives 87100.
    for (int i = 0; i < 69; ++i) store->insert(0, numbered("n", i), kFile);
    ASSERT_EQ(store->tableUsed(), 869);

    store->insert(0, "at869", kFile);  // 870 × 100 <= 1024 × 85: probed in place
    EXPECT_EQ(store->tableCapacity(), 1024);
    EXPECT_EQ(store->tableUsed(), 870);
    store->insert(0, "at870", kFile);  // 871 × 100 > 1024 × 85: rebuilt for the current count
    EXPECT_EQ(store->tableCapacity(), IndexStore::tableCapacityFor(871));
    EXPECT_EQ(store->tableUsed(), 871);
    // A rebuild places the entries anew, so all of them are looked up again, not just the latest.
    for (uint32_t id = 0; id < store->count(); ++id) EXPECT_EQ(store->resolve(store->path(id)), id);

    auto fresh = makeStore("/r", {});
    // makeStore leaves the table unbuilt, which is why other tests call buildHash before they
    // resolve paths.
    EXPECT_FALSE(fresh->hashReady());
    uint32_t id = fresh->insert(0, "first", kFile);  // builds the table it needs
    EXPECT_TRUE(fresh->hashReady());
    EXPECT_EQ(fresh->resolve("/r/first"), id);
}

TEST(IndexStoreMutation, UpdateKeepsTheIdUnlessTheTypeChanged) {
    auto store = makeStore("/r", {{.parent = 0, .name = "d", .directory = true},
                                  {.parent = 1, .name = "a.txt", .sizeBytes = 1, .mtime = 1}});
    store->buildHash();
    // The type is still a file, so size and time are rewritten in place and the id is returned
    // unchanged.
    EXPECT_EQ(store->update(2, "a.txt", {.type = 0, .bsdFlags = 0, .size = 99, .mtime = 5}), 2u);
    EXPECT_EQ(store->size(2), 99u);
    EXPECT_EQ(store->modified(2), 5);
    EXPECT_EQ(store->count(), 3);

    uint32_t replaced = store->update(2, "a.txt", kFolder);
    EXPECT_EQ(replaced, 3u);
    EXPECT_FALSE(store->isLive(2));
    EXPECT_EQ(store->flags()[replaced], VornFlag::dir);
    EXPECT_EQ(store->sizeC()[replaced], 0u);
    // Entries 2 and 3 now have the same path; the lookup must pass over the deleted one and return
    // the new one.
    EXPECT_EQ(store->resolve("/r/d/a.txt"), replaced);
    EXPECT_EQ(store->deletedCount(), 1u);
    EXPECT_EQ(store->update(replaced, "a.txt", kLink), 4u);  // folder to link: another new entry

    // A removed entry stays removed, whatever an update says.
    EXPECT_EQ(store->update(2, "a.txt", kFile), 2u);
    // update hands back the id it was given here, so its result does not tell whether the entry is
    // live.
    EXPECT_FALSE(store->isLive(2));
    // The root stays exactly a folder without size or time.
    EXPECT_EQ(store->update(0, "", kFolder), 0u);
    EXPECT_EQ(store->flags()[0], VornFlag::dir);
    EXPECT_EQ(store->sizeC()[0], 0u);
    EXPECT_EQ(store->mtime()[0], 0u);
    expectConsistent(*store);
}

TEST(IndexStoreMutation, UpdateRewritesALetterCaseChangeOnlyOnCaseInsensitiveStores) {
    for (bool sensitive : {false, true}) {
        auto store = makeStore("/r", {{.parent = 0, .name = "README.txt"}}, sensitive);
        store->buildHash();
        store->update(1, "Readme.txt", kFile);
        // Where case matters, README.txt and Readme.txt are two different names, so the stored one
        // must not be overwritten.
        EXPECT_EQ(store->nameBytes(1), sensitive ? "README.txt" : "Readme.txt");
        store->update(1, "Other.txt", kFile);  // not a case change: the name stays
        EXPECT_EQ(store->nameBytes(1), sensitive ? "README.txt" : "Readme.txt");
        EXPECT_EQ(store->resolve(sensitive ? "/r/README.txt" : "/r/readme.TXT"), 1u);
    }
}

TEST(IndexStoreMutation, RemoveReportsFoldersAndIsIdempotent) {
    auto store = makeStore("/r", {{.parent = 0, .name = "d", .directory = true}, {.parent = 1, .name = "f"}});
    store->buildHash();
    // The result says whether the entry is a folder, not whether anything changed, so the second
    // call returns true as well. A caller uses it to decide whether a sweep is needed.
    EXPECT_TRUE(store->remove(1));
    EXPECT_TRUE(store->remove(1));
    // The file lies in a removed folder but was not swept, so it is still live and this call marks
    // it. That makes two deletions, the repeated one counted once.
    EXPECT_FALSE(store->remove(2));
    EXPECT_EQ(store->deletedCount(), 2u);
    EXPECT_EQ(store->liveCount(), 1);
    EXPECT_EQ(store->count(), 3);
    // The path can still be read after the removal, because names and parents stay in place until
    // the store is compacted.
    EXPECT_EQ(store->path(2), "/r/d/f");
    EXPECT_EQ(store->lookup(0, "d"), std::nullopt);
}

TEST(IndexStoreMutationDeathTest, BrokenPreconditionsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto store = makeStore("/r", {{.parent = 0, .name = "d", .directory = true}, {.parent = 0, .name = "f"}});
    store->remove(1);
    // The ids here are 0 to 2. Parent 2 is a file, 1 is a removed folder and 3 does not exist;
    // insert stops for all three with the same message. Each statement runs in a child process, so
    // the store is the same for the next one.
    EXPECT_DEATH(store->insert(2, "x", kFile), "not a live folder");
    EXPECT_DEATH(store->insert(1, "x", kFile), "not a live folder");
    EXPECT_DEATH(store->insert(3, "x", kFile), "not a live folder");
    EXPECT_DEATH(store->update(3, "x", kFile), "beyond the index");
    EXPECT_DEATH(store->remove(3), "beyond the index");
}

// Random mutations against a model of the live tree: (parent path, name) -> type.
TEST(IndexStoreMutation, RandomSequencesKeepTheInvariantsAndEveryLivePath) {
    const std::vector<std::string> pool = {"a", "B", "src", "报告", "Café", "x.txt", "node_modules", ".git", "Ünï"};
    // A fixed seed makes every run take the same steps, so a failure can be repeated.
    std::mt19937 random(11);
    auto store = makeStore("/r", {{.parent = 0, .name = "top", .directory = true}});
    store->buildHash();
    std::map<std::string, uint32_t> typeByPath = {{"/r", 1}, {"/r/top", 1}};
    // Drops everything below a path from the model but keeps the path itself. Keys with a common
    // prefix are neighbours in the sorted map, so it can stop at the first that differs. The added
    // slash spares siblings: /r/top must not take /r/topic with it.
    auto forgetBelow = [&](const std::string& path) {
        for (auto below = typeByPath.lower_bound(path + "/");
             below != typeByPath.end() && below->first.starts_with(path + "/");)
            below = typeByPath.erase(below);
    };

    for (int step = 0; step < 3000; ++step) {
        // Of ten values, 0 to 5 insert, 6 and 7 update, 8 and 9 remove, so the tree tends to grow.
        int action = static_cast<int>(random() % 10);
        auto it = typeByPath.begin();
        // The map is never empty, so the modulo is defined: the root is neither updated nor
        // removed below.
        std::advance(it, random() % typeByPath.size());
        // A copy is needed, because the steps below erase map nodes, possibly the one this key
        // lives in.
        const std::string path = it->first;
        if (action < 6) {
            // Into a live folder: the picked path itself or its folder.
            std::string folder = it->second == 1 ? path : path.substr(0, path.rfind('/'));
            std::string name = pool[random() % pool.size()] + std::to_string(random() % 4);
            std::string child = folder + "/" + name;
            // insert would add a second entry of the same name, which a map keyed by path cannot
            // represent.
            if (typeByPath.count(child)) continue;
            uint32_t type = random() % 3 ? 0 : 1;
            uint32_t id =
                store->insert(*store->resolve(folder), name, {.type = type, .bsdFlags = 0, .size = 1, .mtime = 2});
            ASSERT_EQ(store->path(id), child);
            typeByPath[child] = type;
        } else if (path == "/r") {
            continue;
        } else if (action < 8) {
            uint32_t id = *store->resolve(path);
            uint32_t type = random() % 2;
            std::string name = path.substr(path.rfind('/') + 1);
            uint32_t now = store->update(id, name, {.type = type, .bsdFlags = 0, .size = 3, .mtime = 4});
            if (type != typeByPath[path]) {
                EXPECT_NE(now, id);
                // A folder that turned into something else leaves its contents marked live until a
                // sweep. Without it liveCount would exceed the model at the end. The old type is
                // read here, so the model may be changed only afterwards.
                if (typeByPath[path] == 1) store->sweep();
                forgetBelow(path);
                typeByPath[path] = type;
            } else {
                EXPECT_EQ(now, id);
            }
        } else {
            bool folder = store->remove(*store->resolve(path));
            EXPECT_EQ(folder, typeByPath[path] == 1);
            if (folder) store->sweep();
            forgetBelow(path);
            typeByPath.erase(path);
        }
    }
    expectConsistent(*store);
    // These two lower bounds make sure the random steps really produced many inserts and
    // deletions, so that the checks have something to find.
    EXPECT_GT(store->count(), 500);
    EXPECT_GT(store->deletedCount(), 100u);
    // The model contains the root as well, so the two numbers match without an adjustment.
    EXPECT_EQ(store->liveCount(), static_cast<int64_t>(typeByPath.size()));
    for (const auto& [path, type] : typeByPath) {
        auto id = store->resolve(path);
        ASSERT_TRUE(id.has_value()) << path;
        EXPECT_EQ((store->flags()[*id] & VornFlag::dir) != 0, type == 1) << path;
    }
    // Alternates belong to the entries whose names need them, each in one run.
    std::set<uint32_t> owners;
    for (int64_t k = 0; k < store->altCount(); ++k) owners.insert(store->altOwner()[k]);
    // Checked from owner to name and not the other way round, since a name such as Café is not
    // ASCII and still needs no key.
    for (uint32_t owner : owners) EXPECT_FALSE(isAscii(store->nameBytes(owner))) << owner;
}

}  // namespace
}  // namespace nuvra
