/*
 * Runs the parallel scanner over temporary trees on the real file system and checks what ends up
 * in the store. Each test lays out a tree and runs a scanner; most then hand the result to
 * IndexStore::build and look entries up by path once the hash is built. The broadest check
 * compares the store with an independent recursive walk, in both directions. The others change the
 * conditions: cancellation, a bad root, very long paths, a folder swapped during the scan, and
 * folders without read permission.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "scan/Scanner.h"
#include "StoreFixture.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::TempTree;

// The attributes compared per path. The defaulted comparison covers each field, so a field added
// here is checked without further code.
struct Seen {
    uint8_t flags;
    uint8_t kind;
    uint8_t depth;
    uint32_t sizeC;
    uint32_t mtime;
    bool operator==(const Seen&) const = default;
};

// The plain recursive walk the parallel scanner must agree with: same entries, same attributes.
void referenceWalk(const std::string& dirPath, const std::string& dirName, const std::string& grandparentName,
                   uint8_t dirFlags, uint8_t dirDepth, const IndexConfig& config, std::map<std::string, Seen>& out) {
    // Worked out once per folder, from the folder's own flags, name and depth, and then applied to
    // its children. The recursion passes each child's flags down, so inheritance reaches every
    // level.
    uint8_t inherited = Classifier::inheritedForChildren(dirFlags, dirName, dirDepth, grandparentName,
                                                         dirPath == config.home());
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) return;
    // Names are collected and the handle closed before any recursion, so the walk holds one open
    // folder at a time however deep the tree is.
    std::vector<std::string> names;
    while (dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        // A root of "/" is replaced by nothing, so its children become "/name" and not "//name".
        std::string path = (dirPath == "/" ? "" : dirPath) + "/" + name;
        struct stat st;
        // lstat describes a link itself and not its target. That keeps link loops out of the
        // recursion and lets a dangling link count as an entry.
        if (lstat(path.c_str(), &st) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        if (config.isExcluded(path, isDir)) continue;
        // Type codes: 1 folder, 2 symbolic link, 0 regular file, 3 anything else, such as the fifo
        // in the fixture.
        uint32_t type = isDir ? 1 : S_ISLNK(st.st_mode) ? 2 : S_ISREG(st.st_mode) ? 0 : 3;
        uint8_t flags = Classifier::flags(name, type, 0, inherited);
        // The sum is an int, so depth stops at 255 instead of wrapping: 255 + 1 gives 256, stored
        // as 255.
        uint8_t depth = static_cast<uint8_t>(std::min(255, dirDepth + 1));
        out[path] = {flags, Classifier::kind(name, flags), depth,
                     isDir ? 0 : IndexStore::encodeSize(static_cast<uint64_t>(st.st_size)),
                     IndexStore::clampTime(st.st_mtim.tv_sec)};
        // A package folder is recorded above in either case; the setting decides only whether its
        // contents follow.
        if (isDir && !((flags & VornFlag::package) && !config.indexPackageContents))
            referenceWalk(path, name, dirName, flags, depth, config, out);
    }
}

// Starts at id 1 because id 0 is the root, which referenceWalk does not list either.
std::map<std::string, Seen> storeEntries(const IndexStore& store) {
    std::map<std::string, Seen> out;
    for (uint32_t id = 1; id < store.count(); ++id)
        out[store.pathBytes(id)] = {store.flags()[id], store.kind()[id], store.depth()[id], store.sizeC()[id],
                               store.mtime()[id]};
    return out;
}


// A tree with the awkward cases a real disk has.
void buildFixture(const TempTree& t) {
    t.write("docs/report.pdf", "12345");
    t.write("docs/.hidden/notes.txt", "x");
    t.write("docs/Photos/IMG_0001.JPG", std::string(3000, 'p'));
    t.write("code/node_modules/left-pad/index.js", "module.exports");
    t.write("code/app/src/main.cpp", "int main() {}");
    t.write("Bundle.app/Contents/Info.plist", "<plist/>");
    t.write("Caf\x65\xCC\x81/inside-nfd.txt");  // folder named in NFD, as a Mac copy leaves it
    t.write("Café-nfc.txt");
    // The bytes FF and FE cannot occur in valid UTF-8, so this path survives only if names are
    // carried as raw bytes.
    t.write("bad-\xFF\xFE-utf8/child.txt");
    t.write("new\nline.txt");
    t.write("文档/季度报告.docx");
    t.mkdir("empty");
    t.symlink("code/loop", "..");  // a symbolic link loop: an entry, never followed
    // The target does not exist, so a scanner that asked for the target's attributes would lose
    // this entry.
    t.symlink("dangling", "/nonexistent/target");
    ::mkfifo(t.path("fifo").c_str(), 0600);
}

TEST(Scanner, AgreesWithAPlainRecursiveWalk) {
    TempTree t;
    buildFixture(t);
    for (bool packages : {false, true}) {
        IndexConfig config = test::fixtureConfig(t.root());
        config.indexPackageContents = packages;
        config.indexDependencyDirs = false;
        // Built anew for each setting, because a scanner gives a result only once.
        Scanner scanner(config, /*threads=*/3);
        auto scan = scanner.run();
        ASSERT_TRUE(scan);

        // The scan is moved into the store and must not be read after this line.
        auto store = IndexStore::build(std::move(*scan), config);
        std::map<std::string, Seen> expected;
        // Starts with the root's real depth, so that its direct children get that depth plus one,
        // as in the store.
        referenceWalk(t.root(), "", "", VornFlag::dir, IndexStore::depthOf(t.root()), config, expected);
        // Dense ids, each written once (an id handed out but never written would be an extra, nameless
        // child of the root); parents precede children.
        EXPECT_EQ(store->count(), static_cast<int64_t>(expected.size()) + 1);
        for (uint32_t id = 1; id < store->count(); ++id) EXPECT_LT(store->parent()[id], id);
        std::map<std::string, Seen> scanned = storeEntries(*store);
        // First pass: an entry the scanner missed or described differently. The pass after it
        // finds entries the reference walk does not have.
        for (const auto& [path, seen] : expected) {
            auto it = scanned.find(path);
            if (it == scanned.end()) {
                ADD_FAILURE() << "not scanned: " << path;
            } else {
                EXPECT_EQ(it->second, seen) << path;
            }
        }
        for (const auto& [path, seen] : scanned) EXPECT_TRUE(expected.count(path)) << "not expected: " << path;

        // Every stored path opens and resolves to its entry.
        store->buildHash();
        // Includes id 0, so the root's own path must resolve back to 0 as well.
        for (uint32_t id = 0; id < store->count(); ++id) {
            std::string path = store->pathBytes(id);
            EXPECT_EQ(store->resolve(path), id) << path;
            struct stat st;
            EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        }
    }
}

TEST(Scanner, KeepsNamesAsStoredAndFindsDecomposedFoldersThroughTheirComposedAlternate) {
    TempTree t;
    buildFixture(t);
    Scanner scanner(test::fixtureConfig(t.root()), 2);
    auto store = IndexStore::build(std::move(*scanner.run()), test::fixtureConfig(t.root()));
    store->buildHash();

    auto folder = store->resolve(t.root() + "/Caf\x65\xCC\x81");
    ASSERT_TRUE(folder) << "the decomposed folder keeps its on-disk bytes";
    EXPECT_TRUE(store->resolve(t.root() + "/Caf\x65\xCC\x81/inside-nfd.txt")) << "and its subtree is indexed";
    struct stat st;
    // Opens the file by the bytes the store gives back. A name rewritten to its composed form
    // would not be found on a file system that compares names byte by byte.
    EXPECT_EQ(::lstat(store->pathBytes(*store->resolve(t.root() + "/Caf\x65\xCC\x81/inside-nfd.txt")).c_str(), &st), 0);

    std::vector<std::string> alternates;
    // Name k runs from altOff[k] to altOff[k + 1], so the offsets hold one more value than there
    // are names.
    for (int64_t k = 0; k < store->altCount(); ++k)
        if (store->altOwner()[k] == *folder)
            alternates.emplace_back(store->altNames() + store->altOff()[k], store->altOff()[k + 1] - store->altOff()[k]);
    // The alternate is lower-cased and composed: "Cafe" plus the combining accent CC 81 becomes
    // "caf" plus C3 A9.
    EXPECT_EQ(alternates, std::vector<std::string>{"caf\xC3\xA9"});

    EXPECT_TRUE(store->resolve(t.root() + "/bad-\xFF\xFE-utf8/child.txt"));
    EXPECT_TRUE(store->resolve(t.root() + "/new\nline.txt"));
    auto loop = store->resolve(t.root() + "/code/loop");
    ASSERT_TRUE(loop);
    // Masking with both bits proves that the link bit is set and the folder bit is clear, although
    // the target is a folder.
    EXPECT_EQ(store->flags()[*loop] & (VornFlag::symlink | VornFlag::dir), VornFlag::symlink);
    // The link leads back to the tree's root, so this path would exist if the scanner had gone
    // through it.
    EXPECT_FALSE(store->resolve(t.root() + "/code/loop/code")) << "links are never followed";
}

TEST(Scanner, RunsOnceAndHonoursCancellation) {
    TempTree t;
    t.write("a/b.txt");
    Scanner twice(test::fixtureConfig(t.root()), 2);
    EXPECT_TRUE(twice.run());
    EXPECT_FALSE(twice.run());

    // Cancelling before the start must still hold when run() is called. The count is 1, where a
    // full scan would have the root, "a" and "a/b.txt".
    Scanner cancelled(test::fixtureConfig(t.root()), 2);
    cancelled.cancel();
    EXPECT_FALSE(cancelled.run());
    EXPECT_EQ(cancelled.scannedCount(), 1);
}

TEST(Scanner, ARootThatIsNotAFolderGivesNothing) {
    TempTree t;
    std::string file = t.write("file.txt");
    EXPECT_FALSE(Scanner(test::fixtureConfig(file), 2).run());
    EXPECT_FALSE(Scanner(test::fixtureConfig(t.path("missing")), 2).run());
}

TEST(Scanner, SurvivesVeryDeepAndVeryLongPaths) {
    TempTree t;
    // 300 levels of 40-byte names: depth beyond 255 and paths beyond 4096 bytes, every entry indexed.
    const std::string leaf = t.deepChain("", 300, 40, "leaf.txt");
    Scanner scanner(test::fixtureConfig(t.root()), 2);
    auto scan = scanner.run();
    ASSERT_TRUE(scan);
    // A folder lost because its path was too long to open would show up here.
    EXPECT_EQ(scan->unreadableCount, 0);
    auto store = IndexStore::build(std::move(*scan), test::fixtureConfig(t.root()));
    EXPECT_EQ(store->count(), 302) << "the root, 300 folders and the leaf";
    store->buildHash();
    EXPECT_TRUE(store->resolve(leaf));
    EXPECT_EQ(store->pathBytes(*store->resolve(leaf)), leaf);
    uint8_t maxDepth = 0;
    for (uint32_t id = 0; id < store->count(); ++id) maxDepth = std::max(maxDepth, store->depth()[id]);
    EXPECT_LE(maxDepth, 255);
}

TEST(Scanner, ADirectoryReplacedWhileScanningKeepsItsEntryWithoutChildren) {
    TempTree t;
    for (int i = 0; i < 20; ++i) t.write("victim/file" + std::to_string(i));
    t.write("other/x");
    IndexConfig config = test::fixtureConfig(t.root());
    Scanner scanner(config, 1);
    // Swap the folder for a new one after it was listed but before it is opened.
    scanner.setDirectoryOpenHook([&](std::string_view relative) {
        if (relative != "victim") return;
        std::filesystem::rename(t.path("victim"), t.path("old-victim"));
        t.write("victim/newcomer");
    });
    auto store = IndexStore::build(std::move(*scanner.run()), config);
    store->buildHash();
    auto victim = store->resolve(t.path("victim"));
    ASSERT_TRUE(victim);
    // Neither the twenty listed files nor the newcomer may appear below "victim", since its entry
    // describes a folder that is no longer at that path.
    for (uint32_t id = 1; id < store->count(); ++id) EXPECT_NE(store->parent()[id], *victim) << store->path(id);
    EXPECT_TRUE(store->resolve(t.path("other/x")));
}

TEST(Scanner, UnreadableFoldersAreEntriesWithoutChildren) {
    TempTree t;
    t.write("open/a.txt");
    t.write("locked/secret.txt");
    ::chmod(t.path("locked").c_str(), 0);
    ::chmod(t.root().c_str(), 0755);
    IndexConfig config = test::fixtureConfig(t.root());
    // Returns a bool instead of using test assertions, because it may run in a forked child whose
    // recorded failures would not reach the parent.
    auto check = [&] {
        // The unreadable count is read before the scan is moved into the store.
        auto scan = Scanner(config, 2).run();
        // The folder that would not open is counted, so the loss below it is reported.
        const bool counted = scan->unreadableCount == 1;
        auto store = IndexStore::build(std::move(*scan), config);
        store->buildHash();
        return counted && store->resolve(t.path("locked")) && !store->resolve(t.path("locked/secret.txt")) &&
               store->resolve(t.path("open/a.txt"));
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Root reads everything; scan as an unprivileged user in a child process instead.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is dropped first, since after setuid the process may no longer change it. Exit
        // code 3 sets a failed drop apart from a failed check, which exits with 1. The root was
        // opened to 0755 so that this user can enter it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code has a meaning only after a normal exit, so a child killed by a signal must
    // fail here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace nuvra
