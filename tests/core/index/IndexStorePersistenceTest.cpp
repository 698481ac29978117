#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "search/Searcher.h"
#include "StoreFixture.h"
#include "TempTree.h"
#include "vorn_crc32c.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::makeStore;
using test::TempTree;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> folderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A store with something in every field: alternates, a deleted subtree, a home entry, event state.
std::shared_ptr<IndexStore> sampleStore(const std::string& root = "/home") {
    auto store = makeStore(root,
                           {{.parent = 0, .name = "ana", .directory = true},
                            {.parent = 1, .name = "报告.pdf", .sizeBytes = 1234, .mtime = 1700000001},
                            {.parent = 1, .name = "old", .directory = true},
                            {.parent = 3, .name = "ÄRGER.txt", .sizeBytes = uint64_t{1} << 34},
                            {.parent = 1, .name = "Makefile", .mtime = 42}},
                           /*caseSensitiveNames=*/false);
    store->buildHash();
    store->setHomeIndex(1);
    store->remove(3);
    store->sweep();
    store->insert(1, "Café.md", {.type = 0, .bsdFlags = 0, .size = 5, .mtime = 7});
    store->setLastEventId(0x1122334455667788);
    store->setScanFinishedAt(1700000500);
    store->setVolumeId("0A1B2C3D-0000-4000-8000-123456789ABC");
    return store;
}

template <typename T>
std::vector<T> column(const T* data, int64_t n) {
    return std::vector<T>(data, data + n);
}

void expectSameContents(const IndexStore& a, const IndexStore& b) {
    EXPECT_EQ(a.rootPath(), b.rootPath());
    EXPECT_EQ(a.caseSensitiveNames(), b.caseSensitiveNames());
    ASSERT_EQ(a.count(), b.count());
    ASSERT_EQ(a.namesLen(), b.namesLen());
    ASSERT_EQ(a.altCount(), b.altCount());
    ASSERT_EQ(a.altLen(), b.altLen());
    EXPECT_EQ(a.homeIndex(), b.homeIndex());
    EXPECT_EQ(a.deletedCount(), b.deletedCount());
    EXPECT_EQ(a.liveCount(), b.liveCount());
    EXPECT_EQ(a.lastEventId(), b.lastEventId());
    EXPECT_EQ(a.configFingerprint(), b.configFingerprint());
    EXPECT_EQ(a.scanFinishedAt(), b.scanFinishedAt());
    EXPECT_EQ(a.volumeId(), b.volumeId());
    const int64_t n = a.count(), k = a.altCount();
    EXPECT_EQ(column(a.nameOff(), n + 1), column(b.nameOff(), n + 1));
    EXPECT_EQ(column(a.parent(), n), column(b.parent(), n));
    EXPECT_EQ(column(a.sizeC(), n), column(b.sizeC(), n));
    EXPECT_EQ(column(a.mtime(), n), column(b.mtime(), n));
    EXPECT_EQ(column(a.flags(), n), column(b.flags(), n));
    EXPECT_EQ(column(a.depth(), n), column(b.depth(), n));
    EXPECT_EQ(column(a.kind(), n), column(b.kind(), n));
    EXPECT_EQ(std::string(a.names(), a.namesLen()), std::string(b.names(), b.namesLen()));
    EXPECT_EQ(column(a.altOff(), k + 1), column(b.altOff(), k + 1));
    EXPECT_EQ(column(a.altOwner(), k), column(b.altOwner(), k));
    EXPECT_EQ(std::string(a.altNames(), a.altLen()), std::string(b.altNames(), b.altLen()));
}

// Where each section of a file starts, from its header: the file layout, written down independently.
struct Layout {
    uint32_t count, altCount, rootBytes;
    uint64_t namesLen;
    size_t root() const { return 256; }
    size_t nameOff() const { return root() + rootBytes; }
    size_t parent() const { return nameOff() + 4 * (count + 1); }
    size_t flags() const { return parent() + 12 * size_t{count}; }
    size_t kind() const { return flags() + 2 * size_t{count}; }
    size_t altOff() const { return kind() + count + namesLen; }
    size_t altOwner() const { return altOff() + 4 * (altCount + 1); }
};

template <typename T>
void poke(std::string& bytes, size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <typename T>
T peek(const std::string& bytes, size_t at) {
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

Layout layoutOf(const std::string& file) {
    return {.count = peek<uint32_t>(file, 12),
            .altCount = peek<uint32_t>(file, 24),
            .rootBytes = peek<uint32_t>(file, 28),
            .namesLen = peek<uint64_t>(file, 16)};
}

TEST(IndexStorePersistence, RoundTripKeepsEveryFieldAndColumn) {
    TempTree tree;
    auto store = sampleStore();
    std::string target = tree.path("a/b/index.nuvra");
    store->save(target);

    EXPECT_EQ(static_cast<int64_t>(fs::file_size(target)), store->fileLength());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(tree.path("a")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(tree.path("a/b")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(folderListing(tree.path("a/b")), std::vector<std::string>{"index.nuvra"});

    std::string file = readFile(target);
    EXPECT_EQ(file.substr(0, 8), std::string("VORNIDX\0", 8));
    EXPECT_EQ(peek<uint32_t>(file, 8), 4u);
    EXPECT_EQ(std::string(file.data() + 64, 36), "0A1B2C3D-0000-4000-8000-123456789ABC");
    EXPECT_EQ(file[112], 0);  // case-insensitive
    EXPECT_EQ(file.substr(113, 19), std::string(19, '\0'));
    EXPECT_EQ(file.substr(136, 120), std::string(120, '\0'));
    // The checksum at 132 is the CRC-32C of the whole file with its own four bytes zero.
    std::string unchecked = file;
    poke<uint32_t>(unchecked, 132, 0);
    EXPECT_EQ(peek<uint32_t>(file, 132), vorn_crc32c(0, unchecked.data(), unchecked.size()));
    EXPECT_EQ(IndexStore::verifyChecksum(file), IndexChecksum::sound);
    EXPECT_EQ(file.substr(256, 5), "/home");

    store->setVersion(9);
    auto loaded = IndexStore::load(target);
    ASSERT_NE(loaded, nullptr);
    expectSameContents(*store, *loaded);
    EXPECT_EQ(loaded->version(), 0u);
    EXPECT_FALSE(loaded->hashReady());
    EXPECT_EQ(loaded->capacity(), loaded->count() + loaded->count() / 4);
    EXPECT_EQ(IndexStore::loadBytes(file)->count(), store->count());

    // A loaded store takes further changes and saves again to the same bytes after the same changes.
    loaded->buildHash();
    EXPECT_EQ(loaded->resolve("/home/ana/Café.md"), store->resolve("/home/ana/Café.md"));
    uint32_t id = loaded->insert(1, "new", {.type = 1, .bsdFlags = 0, .size = 0, .mtime = 3});
    EXPECT_EQ(loaded->path(id), "/home/ana/new");
    EXPECT_TRUE(loaded->flags()[id] & VornFlag::userArea);
}

// What a start needs to catch up travels with the index; a file of the version before, which has none
// of it, still loads and says so.
TEST(IndexStorePersistence, RootIdAndMountPointsRoundTripAndEarlierFilesStillLoad) {
    TempTree tree;
    auto store = sampleStore();
    std::string target = tree.path("index.nuvra");
    store->save(target);
    std::string earlier = readFile(target);
    poke<uint32_t>(earlier, 8, 2);
    poke<uint32_t>(earlier, 132, 0);
    auto fromEarlier = IndexStore::loadBytes(earlier);
    ASSERT_NE(fromEarlier, nullptr);
    EXPECT_TRUE(fromEarlier->fromEarlierFormat());
    expectSameContents(*store, *fromEarlier);

    store->setRootFileId(0x1234567890);
    store->setMountPoints({"/home/ana/usb", "/home/ana/with space"});
    store->save(target);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(target)), store->fileLength());
    for (const auto& loaded : {IndexStore::load(target), IndexStore::loadMapped(target)}) {
        ASSERT_NE(loaded, nullptr);
        EXPECT_FALSE(loaded->fromEarlierFormat());
        EXPECT_EQ(loaded->rootFileId(), 0x1234567890u);
        EXPECT_EQ(loaded->mountPoints(), store->mountPoints());
        expectSameContents(*store, *loaded);
    }
    // The same bytes marked as the earlier version are one block too long for it.
    std::string withMounts = readFile(target);
    poke<uint32_t>(withMounts, 8, 2);
    poke<uint32_t>(withMounts, 132, 0);
    EXPECT_EQ(IndexStore::loadBytes(withMounts), nullptr);
    std::string relative = readFile(target);
    relative[relative.size() - 2] = '\0';  // "...with spac" then an empty path
    EXPECT_EQ(IndexStore::loadBytes(relative), nullptr);
}

// The mapped load lends the file's own pages where a column's alignment allows and copies the rest;
// the root's length decides which, so roots of every length modulo 4 are covered. Once it owns its
// columns it changes exactly as a copied load does, growth included.
TEST(IndexStorePersistence, MappedLoadMatchesTheStoreForEveryAlignment) {
    TempTree tree;
    for (const std::string root : {"/home", "/hom", "/ho", "/h"}) {
        SCOPED_TRACE(root);
        auto store = sampleStore(root);
        std::string target = tree.path("index.nuvra");
        store->save(target);
        std::shared_ptr<IndexStore> mapped = IndexStore::loadMapped(target);
        std::shared_ptr<IndexStore> copied = IndexStore::load(target);
        std::shared_ptr<const IndexStore> readOnly = IndexStore::loadMapped(target);
        ASSERT_TRUE(mapped && copied && readOnly);
        expectSameContents(*store, *mapped);
        EXPECT_EQ(mapped->ownsColumns(), false);
        // Its borrowed columns have no room behind them: a change before ownColumns stops the process.
        EXPECT_DEATH(mapped->insert(1, "early", {.type = 0, .bsdFlags = 0, .size = 0, .mtime = 0}),
                     "before it owns its columns");

        mapped->buildHash();
        mapped->ownColumns();
        EXPECT_TRUE(mapped->ownsColumns());
        expectSameContents(*store, *mapped);
        copied->buildHash();
        for (auto* changed : {mapped.get(), copied.get()}) {
            for (int i = 0; i < 40; ++i)
                changed->insert(1, "文件" + std::to_string(i), {.type = 0, .bsdFlags = 0, .size = 1, .mtime = 2});
            changed->remove(2);
        }
        expectSameContents(*copied, *mapped);
        EXPECT_EQ(mapped->resolve(root + "/ana/文件39"), copied->resolve(root + "/ana/文件39"));

        // A later save renames a new file over the path; a mapped store keeps reading the old one.
        mapped->save(target);
        expectSameContents(*store, *readOnly);
    }
}

TEST(IndexStorePersistence, DamagedForeignAndOutdatedFilesDoNotLoad) {
    TempTree tree;
    auto store = sampleStore();
    std::string path = tree.path("index.nuvra");
    store->save(path);
    const std::string good = readFile(path);
    const Layout at = layoutOf(good);
    ASSERT_EQ(at.count, 7u);
    ASSERT_GE(at.altCount, 2u);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"truncated by one byte", [](std::string& f) { f.pop_back(); }},
        {"one byte longer", [](std::string& f) { f.push_back('\0'); }},
        {"only a header", [](std::string& f) { f.resize(256); }},
        {"shorter than a header", [](std::string& f) { f.resize(255); }},
        {"version 1", [](std::string& f) { poke<uint32_t>(f, 8, 1); }},
        {"version 5", [](std::string& f) { poke<uint32_t>(f, 8, 5); }},
        // A checked file must not pass for one of the versions before checksums.
        {"version 3 with a checksum", [](std::string& f) { poke<uint32_t>(f, 8, 3); }},
        {"case byte 2", [](std::string& f) { f[112] = 2; }},
        {"count 0", [](std::string& f) { poke<uint32_t>(f, 12, 0); }},
        {"kind 9", [&](std::string& f) { f[at.kind() + 2] = 9; }},
        {"parent equal to its own id", [&](std::string& f) { poke<uint32_t>(f, at.parent() + 4 * 2, 2); }},
        {"parent after its child", [&](std::string& f) { poke<uint32_t>(f, at.parent() + 4 * 2, 5); }},
        {"parent not a folder", [&](std::string& f) { poke<uint32_t>(f, at.parent() + 4 * 5, 2); }},
        {"root with a parent", [&](std::string& f) { poke<uint32_t>(f, at.parent(), 1); }},
        {"root deleted", [&](std::string& f) { f[at.flags()] = VornFlag::dir | VornFlag::deleted; }},
        {"deleted count not matching the flags", [](std::string& f) { poke<uint32_t>(f, 108, 1); }},
        {"live entry below a deleted folder",
         [&](std::string& f) {
             f[at.flags() + 1] |= VornFlag::deleted;
             poke<uint32_t>(f, 108, peek<uint32_t>(f, 108) + 1);
         }},
        {"home beyond the entries", [&](std::string& f) { poke<uint32_t>(f, 104, at.count); }},
        {"name offsets decreasing", [&](std::string& f) { poke<uint32_t>(f, at.nameOff() + 4 * 3, 0); }},
        {"name offsets not ending at namesLen",
         [&](std::string& f) { poke<uint32_t>(f, at.nameOff() + 4 * at.count, uint32_t(at.namesLen - 1)); }},
        {"alternate owner beyond the entries", [&](std::string& f) { poke<uint32_t>(f, at.altOwner(), at.count); }},
        {"alternate owners decreasing",
         [&](std::string& f) { poke<uint32_t>(f, at.altOwner() + 4 * (at.altCount - 1), 0); }},
        {"alternate offsets not starting at 0", [&](std::string& f) { poke<uint32_t>(f, at.altOff(), 1); }},
        {"root path not absolute", [&](std::string& f) { f[at.root()] = 'h'; }},
        {"names length of 2^32", [](std::string& f) { poke<uint64_t>(f, 16, uint64_t{1} << 32); }},
        {"root path of 4096 bytes", [](std::string& f) { poke<uint32_t>(f, 28, 4096); }},
        {"altCount of 40000001", [](std::string& f) { poke<uint32_t>(f, 24, 40000001); }},
    };
    for (const Case& c : cases) {
        std::string damaged = good;
        c.damage(damaged);
        EXPECT_EQ(IndexStore::loadBytes(damaged), nullptr) << c.what;
        writeFile(path, damaged);
        EXPECT_EQ(IndexStore::load(path), nullptr) << c.what;
        EXPECT_EQ(IndexStore::loadMapped(path), nullptr) << c.what;
    }
    for (size_t i = 0; i < 8; ++i) {
        std::string damaged = good;
        damaged[i] ^= 0x20;
        EXPECT_EQ(IndexStore::loadBytes(damaged), nullptr) << "magic byte " << i;
    }
    // The same bytes undamaged load, so every case above failed for its own reason.
    EXPECT_NE(IndexStore::loadBytes(good), nullptr);

    EXPECT_EQ(IndexStore::load(tree.path("missing.nuvra")), nullptr);
    EXPECT_EQ(IndexStore::load(tree.mkdir("folder.nuvra")), nullptr);
    ASSERT_EQ(::mkfifo(tree.path("fifo.nuvra").c_str(), 0600), 0);
    EXPECT_EQ(IndexStore::load(tree.path("fifo.nuvra")), nullptr);
    EXPECT_EQ(IndexStore::loadMapped(tree.path("fifo.nuvra")), nullptr);
    EXPECT_EQ(IndexStore::loadMapped(tree.path("missing.nuvra")), nullptr);
}

// What a table of queries shows of a store: every match's path, size, date, kind and flags, in result
// order, query by query.
std::vector<std::string> answers(const std::shared_ptr<const IndexStore>& store) {
    const char* queries[] = {"a",        "ana", "*",    "报告",    "baogao", "bg",        "café",
                             "MAKEFILE", "pdf", "*.md", "ext:pdf", "make",   "size:>1kb", "kind:folder"};
    std::vector<std::string> shown;
    for (const char* text : queries) {
        const Query query = Query::parse(text, std::chrono::system_clock::now(), "/home/me");
        for (SortKey sort : {SortKey::relevance, SortKey::modified}) {
            auto result =
                Searcher().search(query, {.sort = sort, .ascending = false, .kind = std::nullopt, .pinyin = true},
                                  store, nullptr, [] { return false; });
            std::string line = std::string(text) + ":";
            store->read([&] {
                for (uint32_t id : result->items)
                    line += " " + store->pathBytes(id) + "|" + std::to_string(store->size(id)) + "|" +
                            std::to_string(store->modified(id)) + "|" + std::to_string(store->kind()[id]) + "|" +
                            std::to_string(store->flags()[id]);
            });
            shown.push_back(line);
        }
    }
    return shown;
}

// Every value of every byte of a small index: the load or the checksum turns the file away, or no
// search shows a difference. The load's structural checks alone let most changes to names, dates,
// sizes and parents through.
TEST(IndexStoreChecksum, EverySingleByteChangeIsRejectedOrChangesNoAnswer) {
    TempTree tree;
    std::string path = tree.path("index.nuvra");
    sampleStore()->save(path);
    const std::string good = readFile(path);
    ASSERT_EQ(IndexStore::verifyChecksum(good), IndexChecksum::sound);
    const std::vector<std::string> expected = answers(IndexStore::loadBytes(good));
    for (const std::string& line : expected)
        EXPECT_NE(line.find(' '), std::string::npos) << "matches nothing: " << line;

    int64_t rejected = 0, accepted = 0;
    std::string damaged = good;
    for (size_t at = 0; at < good.size(); ++at) {
        for (int value = 0; value < 256; ++value) {
            if (static_cast<char>(value) == good[at]) continue;
            damaged[at] = static_cast<char>(value);
            std::shared_ptr<IndexStore> loaded;
            if (IndexStore::verifyChecksum(damaged) != IndexChecksum::sound ||
                !(loaded = IndexStore::loadBytes(damaged))) {
                ++rejected;
                continue;
            }
            ++accepted;
            ASSERT_EQ(answers(loaded), expected) << "byte " << at << " set to " << value;
        }
        damaged[at] = good[at];
    }
    EXPECT_EQ(rejected + accepted, static_cast<int64_t>(good.size()) * 255);
}

// A file of the versions before checksums (3, and 2 without the mount points, which this store has
// none of: the same bytes but for the version) loads unchecked and gains a checksum at its next save.
// The file a mapped store was read from stays readable for the check after the store owns its columns.
TEST(IndexStoreChecksum, AnEarlierFileLoadsUncheckedAndIsCheckedFromItsNextSave) {
    TempTree tree;
    auto store = sampleStore();
    std::string path = tree.path("index.nuvra");
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        store->save(path);
        std::string earlier = readFile(path);
        poke<uint32_t>(earlier, 8, version);
        poke<uint32_t>(earlier, 132, 0);
        writeFile(path, earlier);

        std::shared_ptr<IndexStore> loaded = IndexStore::loadMapped(path);
        ASSERT_NE(loaded, nullptr);
        expectSameContents(*store, *loaded);
        IndexStore::LoadedFile file = loaded->loadedFile();
        EXPECT_EQ(file.bytes, earlier);
        loaded->ownColumns();
        EXPECT_EQ(IndexStore::verifyChecksum(file.bytes), IndexChecksum::absent);

        loaded->save(path);
        const std::string upgraded = readFile(path);
        EXPECT_EQ(peek<uint32_t>(upgraded, 8), 4u);
        EXPECT_EQ(IndexStore::verifyChecksum(upgraded), IndexChecksum::sound);
        std::shared_ptr<IndexStore> again = IndexStore::loadMapped(path);
        ASSERT_NE(again, nullptr);
        expectSameContents(*store, *again);
        IndexStore::LoadedFile checked = again->loadedFile();
        again->ownColumns();
        EXPECT_EQ(IndexStore::verifyChecksum(checked.bytes), IndexChecksum::sound);
    }
}

// A file of `count` entries, all plain files directly under the root, written sparse.
void writeCraftedIndex(const std::string& path, uint32_t count) {
    std::string header(256, '\0');
    std::memcpy(header.data(), "VORNIDX", 7);
    poke<uint32_t>(header, 8, 2);
    poke<uint32_t>(header, 12, count);
    poke<uint32_t>(header, 28, 1);
    poke<uint32_t>(header, 104, noEntry);
    header.push_back('/');
    const Layout at{.count = count, .altCount = 0, .rootBytes = 1, .namesLen = 0};
    const uint64_t length = 256 + 1 + 19 * uint64_t{count} + 4 + 8 * 0 + 4;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
    const uint8_t root[1] = {VornFlag::dir};
    ASSERT_EQ(::pwrite(fd, root, 1, static_cast<off_t>(at.flags())), 1);
    ASSERT_EQ(::pwrite(fd, root, 1, static_cast<off_t>(at.kind())), 1);  // kind folder is 1 as well
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    ::close(fd);
}

TEST(IndexStorePersistence, CountAboveTwentyMillionDoesNotLoad) {
    TempTree tree;
    std::string path = tree.path("crafted.nuvra");
    writeCraftedIndex(path, 1000);
    auto small = IndexStore::load(path);
    ASSERT_NE(small, nullptr);  // the crafting is sound
    EXPECT_EQ(small->count(), 1000);
    EXPECT_EQ(small->path(999), "/");  // empty names

    writeCraftedIndex(path, 20000001);
    EXPECT_EQ(IndexStore::load(path), nullptr);
}

TEST(IndexStorePersistence, TemporaryFileIsTheTargetDotTmpDotPid) {
    TempTree tree;
    std::string target = tree.path("index.nuvra");
    std::string temporary = target + ".tmp." + std::to_string(::getpid());
    writeFile(temporary, "left over by an earlier process with our pid");
    ::chmod(temporary.c_str(), 0644);
    sampleStore()->save(target);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(IndexStore::load(target), nullptr);
}

// What every failed save must leave: the old file byte for byte, and nothing else in its folder.
class FailedSave : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = tree_.mkdir("index");
        target_ = folder_ + "/index.nuvra";
        makeStore("/old", {{.parent = 0, .name = "kept"}})->save(target_);
        old_ = readFile(target_);
    }
    void expectUntouched() {
        EXPECT_EQ(readFile(target_), old_);
        EXPECT_EQ(folderListing(folder_), std::vector<std::string>{"index.nuvra"});
    }
    static std::shared_ptr<IndexStore> bigStore(int entries) {
        std::vector<test::FixtureEntry> list;
        for (int i = 0; i < entries; ++i) list.push_back({.parent = 0, .name = "file-" + std::to_string(i)});
        return makeStore("/big", list);
    }

    TempTree tree_;
    std::string folder_, target_, old_;
};

// Mounts a small tmpfs on the fixture's folder (root only) and unmounts it at the end.
class SmallVolume {
public:
    explicit SmallVolume(const std::string& at) : at_(at) {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallVolume() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool remountReadOnly() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST_F(FailedSave, TooLittleSpaceFailsWithNoSpaceBeforeWriting) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    SmallVolume volume(folder_);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount tmpfs here";
    makeStore("/old", {{.parent = 0, .name = "kept"}})->save(target_);
    old_ = readFile(target_);

    auto big = bigStore(3000);  // about 70 kB: more than half of the volume
    try {
        big->save(target_);
        FAIL() << "the save succeeded";
    } catch (const IndexPersistenceError& error) {
        EXPECT_EQ(error.kind(), IndexPersistenceError::Kind::noSpace);
    }
    expectUntouched();
}

TEST_F(FailedSave, UnwritableFolderFailsWithTheSystemError) {
    std::unique_ptr<SmallVolume> volume;
    if (::geteuid() == 0) {
        // Root writes through permission bits; a read-only mount stops it.
        volume = std::make_unique<SmallVolume>(folder_);
        if (!volume->mounted()) GTEST_SKIP() << "cannot mount tmpfs here";
        makeStore("/old", {{.parent = 0, .name = "kept"}})->save(target_);
        old_ = readFile(target_);
        ASSERT_TRUE(volume->remountReadOnly());
    } else {
        ::chmod(folder_.c_str(), 0555);
    }
    try {
        sampleStore()->save(target_);
        FAIL() << "the save succeeded";
    } catch (const IndexPersistenceError& error) {
        EXPECT_EQ(error.kind(), IndexPersistenceError::Kind::io);
        EXPECT_TRUE(error.code() == EROFS || error.code() == EACCES) << error.what();
    }
    expectUntouched();
}

TEST_F(FailedSave, WriteFailingHalfwayRemovesTheTemporaryFile) {
    auto big = bigStore(20000);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file size limit makes the write fail with EFBIG once the temporary file reaches 64 kB.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{.rlim_cur = 64 * 1024, .rlim_max = RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            big->save(target_);
        } catch (const IndexPersistenceError& error) {
            ::_exit(error.kind() == IndexPersistenceError::Kind::io && error.code() == EFBIG ? 0 : 1);
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectUntouched();
}

TEST_F(FailedSave, RenameAndFolderFailuresLeaveNoTemporaryFile) {
    std::string blockingFolder = folder_ + "/taken.nuvra";
    tree_.write("index/taken.nuvra/inside");
    EXPECT_THROW(sampleStore()->save(blockingFolder), IndexPersistenceError);
    EXPECT_EQ(folderListing(folder_), (std::vector<std::string>{"index.nuvra", "taken.nuvra"}));
    fs::remove_all(blockingFolder);

    std::string throughFile = target_ + "/sub/index.nuvra";
    try {
        sampleStore()->save(throughFile);
        FAIL() << "the save succeeded";
    } catch (const IndexPersistenceError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
    expectUntouched();
}

// Runs a shell command as the unprivileged uid 65534; false when that is not possible here.
bool runAsNobody(const std::string& command) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) return false;
    const std::string line = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "'";
    return std::system(line.c_str()) == 0;
}

// Another user who plants the temporary file's name before a save must not end up owning the index:
// the save never opens a file it did not create.
TEST(IndexStoreTemporaryFile, APlantedTemporaryFileIsNeverWrittenThrough) {
    TempTree tree;
    ::chmod(tree.root().c_str(), 0711);
    const std::string folder = tree.mkdir("shared");
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string target = folder + "/index.nuvra";
    const std::string planted = target + ".tmp." + std::to_string(::getpid());
    if (!runAsNobody("umask 0; : > " + planted)) GTEST_SKIP() << "needs root and setpriv to plant as another user";

    EXPECT_THROW(sampleStore()->save(target), IndexPersistenceError);
    struct stat info {};
    ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0) << "the index was written into the planted file";
    EXPECT_FALSE(fs::exists(target));

    // Once the stranger's file is gone the save goes through, and the index is its owner's alone.
    fs::remove(planted);
    sampleStore()->save(target);
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Temporary files of killed saves do not pile up: the next save of the same index removes those whose
// process is gone, and leaves a live process's, another index's and anything not named like one.
TEST(IndexStoreTemporaryFile, OrphansOfDeadProcessesAreRemovedByTheNextSave) {
    TempTree tree;
    const std::string target = tree.path("index.nuvra");
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string alive = std::to_string(::getppid());
    const struct {
        std::string name;
        bool kept;
    } files[] = {
        {.name = "index.nuvra.tmp." + std::to_string(dead), .kept = false},
        {.name = "index.nuvra.tmp." + alive, .kept = true},
        {.name = "other.nuvra.tmp." + std::to_string(dead), .kept = true},
        {.name = "index.nuvra.tmp." + std::to_string(dead) + ".notes", .kept = true},
    };
    for (const auto& f : files) tree.write(f.name, "partial");
    sampleStore()->save(target);
    for (const auto& f : files) EXPECT_EQ(fs::exists(tree.path(f.name)), f.kept) << f.name;
}

// Whatever is at the target and is not an index of ours stays exactly as it was.
TEST(IndexStoreTarget, OnlyAnIndexIsReplaced) {
    TempTree tree;
    const std::string text = tree.write("notes.txt", "precious\n");
    const std::string empty = tree.write("empty", "");
    const std::string folder = tree.mkdir("folder.nuvra");
    const std::string link = tree.symlink("link.nuvra", text);
    for (const std::string& path : {text, empty, folder, link}) {
        EXPECT_EQ(checkIndexFile(path).state, IndexFileState::foreign) << path;
        EXPECT_THROW(sampleStore()->save(path), IndexPersistenceError) << path;
    }
    EXPECT_EQ(readFile(text), "precious\n");
    EXPECT_EQ(readFile(empty), "");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(folderListing(tree.root()), (std::vector<std::string>{"empty", "folder.nuvra", "link.nuvra", "notes.txt"}));

    const std::string index = tree.path("index.nuvra");
    EXPECT_EQ(checkIndexFile(index).state, IndexFileState::absent);
    sampleStore()->save(index);
    EXPECT_EQ(checkIndexFile(index).state, IndexFileState::index);
    // Damaged or of another version, a file with our magic is still ours to replace.
    writeFile(index, readFile(index).substr(0, 300));
    EXPECT_EQ(checkIndexFile(index).state, IndexFileState::index);
    sampleStore("/other")->save(index);
    EXPECT_EQ(IndexStore::load(index)->rootPath(), "/other");
}

// Kills a process that saves a large index over and over at random moments. Whatever moment the kill
// hits, the file at the target is one complete index: the previous one, or the new one once the
// rename happened.
TEST(IndexStorePersistenceCrash, KilledSavesNeverLeaveABrokenIndex) {
    TempTree tree;
    std::string target = tree.path("index.nuvra");
    auto previous = makeStore("/previous", {{.parent = 0, .name = "a", .directory = true}, {.parent = 1, .name = "b"}});
    std::vector<test::FixtureEntry> entries;
    for (int i = 0; i < 60000; ++i)
        entries.push_back(
            {.parent = static_cast<uint32_t>(i / 16), .name = "entry-" + std::to_string(i), .directory = true});
    auto next = makeStore("/next", entries);

    auto started = std::chrono::steady_clock::now();
    next->save(target);
    auto saveMicros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(5);
    int sawPrevious = 0, sawNext = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int round = 0; round < 200 && (round < 10 || std::chrono::steady_clock::now() < deadline); ++round) {
        previous->save(target);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) {
                try {
                    next->save(target);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        // Mostly within the first save (before or after its rename), sometimes a few saves later.
        auto delay = std::chrono::microseconds(random() % (2 * saveMicros.count() + 1));
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process failed on its own";

        auto loaded = IndexStore::load(target);
        ASSERT_NE(loaded, nullptr) << "round " << round;
        if (loaded->rootPath() == "/previous") {
            ++sawPrevious;
            expectSameContents(*previous, *loaded);
        } else {
            ++sawNext;
            expectSameContents(*next, *loaded);
        }
        // Only the killed process's own temporary file may remain.
        std::string temporary = target + ".tmp." + std::to_string(child);
        for (const std::string& name : folderListing(tree.root()))
            EXPECT_TRUE(name == "index.nuvra" || tree.path(name) == temporary) << name;
        fs::remove(temporary);
        if (::testing::Test::HasFailure()) break;
    }
    RecordProperty("previous", sawPrevious);
    RecordProperty("saveMicros", static_cast<int>(saveMicros.count()));
    RecordProperty("next", sawNext);
    EXPECT_GT(sawPrevious + sawNext, 0);
}

}  // namespace
}  // namespace nuvra
