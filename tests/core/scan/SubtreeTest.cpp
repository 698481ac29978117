/*
 * Checks SubtreeReader, which reads one folder and everything below it into a Subtree of entries
 * linked by parent position. A reader is given a config, the devices it may read from, an optional
 * filter and optional hooks; read() then returns a tree, or nothing if the folder itself cannot be
 * taken. The tests turn the tree back into relative paths to compare it with what was written to
 * disk. Later cases press on growth, few file descriptors and paths beyond PATH_MAX.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>

#include "base/vorn_dir.h"
#include "scan/Subtree.h"
#include "StoreFixture.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::TempTree;

// Only the device is used; the file id and type are there because the call fills them too.
int32_t deviceOf(const std::string& path) {
    int32_t dev = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    vorn_path_identity(path.c_str(), &dev, &fileid, &type);
    return dev;
}

// Relative path of every entry, rebuilt from the parent positions, with its type.
std::map<std::string, uint32_t> entries(const Subtree& tree) {
    // Indexed like the tree. Slot 0, the folder that was read, stays empty, so its children get no
    // leading slash: "b" is stored as "b", and its child as "b/two.txt".
    std::vector<std::string> paths(static_cast<size_t>(tree.count()));
    std::map<std::string, uint32_t> out;
    for (int64_t i = 1; i < tree.count(); ++i) {
        // A parent must come before its children, or its path would still be empty when it is used
        // on the next line.
        EXPECT_LT(tree.parent(i), i);
        const std::string& parent = paths[tree.parent(i)];
        paths[i] = (parent.empty() ? "" : parent + "/") + std::string(tree.name(i));
        out[paths[i]] = tree.type(i);
    }
    return out;
}

// The reader points at this object's config and its filter captures this, so a Fixture must stay
// where it was built. The config is declared after the tree because it needs the tree's root.
struct Fixture {
    TempTree t;
    IndexConfig config = test::fixtureConfig(t.root());
    SubtreeReader reader;

    Fixture() {
        t.write("a/one.txt", "1");
        t.write("a/b/two.txt", "22");
        t.write("Tool.app/Contents/Info.plist");
        t.symlink("a/link-to-b", "b");
        config.indexPackageContents = false;
        reader.config = &config;
        reader.devices = {deviceOf(t.root())};
        reader.allowed = [this](std::string_view path, bool isDirectory) {
            return !config.isExcluded(path, isDirectory);
        };
    }
};

TEST(Subtree, ReadsLikeTheScanner) {
    Fixture f;
    auto tree = f.reader.read(f.t.root());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name(0), "") << "the root folder has no name";
    // The numbers are entry types: 0 file, 1 folder, 2 symbolic link.
    std::map<std::string, uint32_t> expected = {
        {"a", 1}, {"a/one.txt", 0}, {"a/b", 1}, {"a/b/two.txt", 0}, {"a/link-to-b", 2}, {"Tool.app", 1},
    };
    EXPECT_EQ(entries(*tree), expected) << "package contents stay out; links are entries, never followed";

    auto sub = f.reader.read(f.t.path("a"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->name(0), "a");
    EXPECT_EQ(sub->type(0), 1u);
    // The entries below "a" are one.txt, b, b/two.txt and link-to-b; position 0, "a" itself, is
    // not counted.
    EXPECT_EQ(entries(*sub).size(), 4u);

    // The reader holds a pointer to the config, so the change applies to the next read without a
    // new reader.
    f.config.indexPackageContents = true;
    EXPECT_EQ(entries(*f.reader.read(f.t.root())).count("Tool.app/Contents/Info.plist"), 1u);
}

TEST(Subtree, FailsForWhatCannotBeReadAndSkipsReplacedFolders) {
    Fixture f;
    EXPECT_FALSE(f.reader.read(f.t.path("missing")));
    EXPECT_FALSE(f.reader.read(f.t.path("a/one.txt")));
    EXPECT_FALSE(f.reader.read(f.t.path("a/link-to-b"))) << "a link to a folder is not read";
    f.reader.devices = {};
    EXPECT_FALSE(f.reader.read(f.t.root())) << "a device outside the set";

    Fixture g;
    // The filter is asked about the requested folder too, not just about what lies below it.
    g.reader.allowed = [](std::string_view, bool) { return false; };
    EXPECT_FALSE(g.reader.read(g.t.path("a"))) << "an excluded folder";

    // Replace "a/b" after it was listed but before it is entered: it stays an entry without children.
    Fixture h;
    // This hook gets the full path. The rename keeps the old folder in existence, so the new "a/b"
    // cannot be taken for it.
    h.reader.onSubtreeDirectoryOpen = [&](std::string_view path) {
        if (path != h.t.path("a/b")) return;
        std::filesystem::rename(h.t.path("a/b"), h.t.path("old-b"));
        h.t.write("a/b/newcomer");
    };
    auto tree = h.reader.read(h.t.path("a"));
    ASSERT_TRUE(tree);
    auto seen = entries(*tree);
    EXPECT_EQ(seen.count("b"), 1u);
    // Neither the old contents nor the new may be attached to the entry that was listed.
    EXPECT_EQ(seen.count("b/two.txt") + seen.count("b/newcomer"), 0u);
}

TEST(Subtree, GrowsPastItsFirstCapacity) {
    TempTree t;
    // About 19 KB of names in one folder, so both the number of entries and the bytes of their
    // names are large.
    for (int i = 0; i < 700; ++i) t.write("many/file-with-a-longish-name-" + std::to_string(i));
    IndexConfig config = test::fixtureConfig(t.root());
    // The filter is left empty here, and all 700 files are still expected.
    SubtreeReader reader{.config = &config,
                         .devices = {deviceOf(t.root())},
                         .allowed = {},
                         .onSubtreeDirectoryOpen = {},
                         .enterChild = {}};
    auto tree = reader.read(t.path("many"));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->count(), 701);
    EXPECT_GE(tree->capacity(), 701);
    EXPECT_EQ(entries(*tree).count("file-with-a-longish-name-699"), 1u);
}

// A deep read must not hold a descriptor per level: with few descriptors to spare it would lose the
// bottom of the tree without a word.
TEST(Subtree, DeepTreesReadWithFewDescriptors) {
    TempTree t;
    std::string relative = "deep";
    for (int level = 0; level < 150; ++level) relative += "/d";
    t.write(relative + "/leaf.txt");
    IndexConfig config = test::fixtureConfig(t.root());
    SubtreeReader reader{.config = &config,
                         .devices = {deviceOf(t.root())},
                         .allowed = {},
                         .onSubtreeDirectoryOpen = {},
                         .enterChild = {}};

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered, which lets the process raise it again afterwards. 64
    // descriptors are fewer than the 150 levels. The limit is restored before the assertions,
    // because a failing ASSERT leaves the function at once.
    rlimit few = saved;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    auto tree = reader.read(t.path("deep"));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->count(), 152);  // the root, 150 folders, the leaf
    // In a single chain each entry comes after its parent, so the leaf must hold the last
    // position.
    EXPECT_EQ(tree->name(tree->count() - 1), "leaf.txt");
}

// Below PATH_MAX a folder opens relative to its parent: every entry of a 5,000-byte path is read, from
// the top of the chain and from a folder whose own path is already too long to open in one call.
TEST(Subtree, ReadsPathsLongerThanPathMaxCompletely) {
    TempTree t;
    const std::string leaf = t.deepChain("long", 25, 200, "leaf.txt");
    // 25 names of 200 bytes, each with a slash, take 25 * 201 = 5025 bytes before the root is
    // added.
    ASSERT_GT(leaf.size(), 5000u);
    IndexConfig config = test::fixtureConfig(t.root());
    SubtreeReader reader{.config = &config,
                         .devices = {deviceOf(t.root())},
                         .allowed = {},
                         .onSubtreeDirectoryOpen = {},
                         .enterChild = {}};
    // The second folder is cut from the leaf's path: 9 bytes for "/leaf.txt" and 201 for each of
    // three folders. That leaves level 22, whose path still exceeds 22 * 201 = 4422 bytes. Reading
    // it gives itself, three folders and the leaf, which makes 5.
    const struct {
        std::string folder;
        int64_t entries;
    } cases[] = {
        {.folder = t.path("long"), .entries = 27},                       // itself, 25 folders, the leaf
        {.folder = leaf.substr(0, leaf.size() - 9 - 201 * 3), .entries = 5},  // 3 folders above the leaf
    };
    for (const auto& c : cases) {
        auto tree = reader.read(c.folder);
        ASSERT_TRUE(tree) << c.folder.size();
        EXPECT_EQ(tree->count(), c.entries) << c.folder.size();
        EXPECT_EQ(tree->name(tree->count() - 1), "leaf.txt");
        // A folder that could not be opened must be reported, so zero here means that the count
        // above is the whole tree.
        EXPECT_EQ(tree->unreadableCount(), 0);
    }
}

}  // namespace
}  // namespace nuvra
