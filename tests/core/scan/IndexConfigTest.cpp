/*
 * Pins down which paths an index takes in, mostly through tables of a path, the switches turned on
 * and the expected answer. A config combines excluded paths, excluded folder names, the user's own
 * exclusions and scope switches; the tests ask it about single paths, derive a new config from a
 * chosen root, and compare fingerprints that stand for all these inputs. Two helpers build the
 * configs, one from the standard lists and one from bare lists, so a result can be traced to the
 * rule under test. The last tests cover the functions that tidy the user's list of excluded
 * folders.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "index/Classifier.h"
#include "index/VornFlag.h"
#include "scan/ExcludedFolders.h"
#include "scan/IndexConfig.h"

namespace nuvra {
namespace {

constexpr std::string_view kHome = "/home/ana";

// An empty scope leaves the switches off, which gives the plain standard config.
IndexConfig standardWith(IndexScope on) {
    IndexConfig config = IndexConfig::standard(/*limited=*/false, kHome);
    config.widenScope(on);
    return config;
}

// No excluded names and no switches are set, so a result follows from the two path lists alone.
IndexConfig custom(std::vector<std::string> excludedPaths, std::vector<std::string> userExcludedPaths = {}) {
    return IndexConfig("/", std::move(excludedPaths), {}, std::move(userExcludedPaths), IndexScope{}, kHome);
}

// Several rules meet here, and their precedence matters: turning on a switch brings back the
// folders it governs, while a plainly excluded path stays out. With systemDirs on, /usr/local
// returns but /var/lib/docker does not.
TEST(IndexConfigTest, StandardExclusions) {
    struct Case {
        std::string_view path;
        // A name such as .git is matched as a folder, so a file of that name at the end of a path
        // is kept. A trailing slash marks a folder even when this is false, as the node_modules/
        // row shows.
        bool isDirectory = true;
        IndexScope on = {};
        bool excluded;
    };
    // /usr and /usr/share are kept because /usr/share/applications lies below them, yet /usr/local
    // and the file /usr/README beside that way are out. Paths compare by whole components, so
    // /tmpx and /varx are untouched by /tmp and /var. Folder names are case-sensitive
    // (Node_Modules stays), but the .app suffix is not, and the package itself is kept while its
    // contents are out. .Trashes is not a dependency folder, so dependencyDirs does not bring it
    // back.
    const Case cases[] = {
        // Excluded paths.
        {.path = "/proc/1", .excluded = true},
        {.path = "/tmp", .excluded = true},
        {.path = "/tmp/a.txt", .isDirectory = false, .excluded = true},
        {.path = "/tmpx", .excluded = false},
        {.path = "/var/lib/docker/overlay2", .on = {.systemDirs = true}, .excluded = true},
        {.path = "/home/ana/.cache/fontconfig", .on = {.userLibrary = true}, .excluded = true},
        {.path = "/home/ana/.local/share/Trash/files", .on = {.userLibrary = true}, .excluded = true},
        {.path = "/", .excluded = false},
        {.path = "/home", .excluded = false},
        // System folders and the way to the launchers.
        {.path = "/usr", .excluded = false},
        {.path = "/usr/", .excluded = false},
        {.path = "/usr/share", .excluded = false},
        {.path = "/usr/share/applications", .excluded = false},
        {.path = "/usr/share/applications/firefox.desktop", .isDirectory = false, .excluded = false},
        {.path = "/usr/share/applicationsX", .excluded = true},
        {.path = "/usr/share/doc", .excluded = true},
        {.path = "/usr/local", .excluded = true},
        {.path = "/usr/README", .isDirectory = false, .excluded = true},
        {.path = "/etc/passwd", .isDirectory = false, .excluded = true},
        {.path = "/var/lib/dpkg", .excluded = true},
        {.path = "/varx", .excluded = false},
        {.path = "/usr/local", .on = {.systemDirs = true}, .excluded = false},
        {.path = "/etc/passwd", .isDirectory = false, .on = {.systemDirs = true}, .excluded = false},
        // The user library and its launchers.
        {.path = "/home/ana", .excluded = false},
        {.path = "/home/ana/.local", .excluded = false},
        {.path = "/home/ana/.config/app", .excluded = false},
        {.path = "/home/ana/.local/share", .excluded = false},
        {.path = "/home/ana/.local/share/", .excluded = false},
        {.path = "/home/ana/.local/share/gnome-shell", .excluded = true},
        {.path = "/home/ana/.local/share/recently-used.xbel", .isDirectory = false, .excluded = true},
        {.path = "/home/ana/.local/share/applications", .excluded = false},
        {.path = "/home/ana/.local/share/applications/my.desktop", .isDirectory = false, .excluded = false},
        {.path = "/home/ana/.local/shared", .excluded = false},
        {.path = "/home/ana/.local/share/gnome-shell", .on = {.userLibrary = true}, .excluded = false},
        {.path = "/home/bob/.local/share/gnome-shell", .excluded = false},
        // Component names: dependency folders, bookkeeping names, package insides.
        {.path = "/home/ana/p/.git/config", .isDirectory = false, .excluded = true},
        {.path = "/home/ana/p/.git", .excluded = true},
        {.path = "/home/ana/p/.git", .isDirectory = false, .excluded = false},
        {.path = "/home/ana/p/.git/config", .isDirectory = false, .on = {.dependencyDirs = true}, .excluded = false},
        {.path = "//home//ana/p/node_modules/x", .excluded = true},
        {.path = "/home/ana/p/node_modules/", .isDirectory = false, .excluded = true},
        {.path = "/home/ana/p/Node_Modules/x", .excluded = false},
        {.path = "/mnt2/.Trashes/x", .on = {.dependencyDirs = true}, .excluded = true},
        {.path = "/home/ana/Safari.app", .excluded = false},
        {.path = "/home/ana/Safari.app/Contents", .excluded = true},
        {.path = "/home/ana/Safari.APP/Contents", .excluded = true},
        {.path = "/home/ana/Safari.app/Contents", .on = {.packageContents = true}, .excluded = false},
    };
    for (const Case& c : cases) {
        IndexConfig config = standardWith(c.on);
        // Some paths occur in several rows with other switches or as another type, so the message
        // needs these to identify the row.
        EXPECT_EQ(config.isExcluded(c.path, c.isDirectory), c.excluded)
            << c.path << (c.isDirectory ? " (folder)" : " (file)") << " deps " << c.on.dependencyDirs << " pkg "
            << c.on.packageContents << " lib " << c.on.userLibrary << " sys " << c.on.systemDirs;
    }
}

// The expected values follow from the home passed in, apart from the trash name, which depends on
// the user running the test.
TEST(IndexConfigTest, StandardLists) {
    IndexConfig plain = IndexConfig::standard(false, kHome);
    IndexConfig limited = IndexConfig::standard(true, kHome);
    EXPECT_EQ(plain.rootPath(), "/");
    EXPECT_EQ(plain.userLibraryBytes(), "/home/ana/.local/share");
    EXPECT_EQ(limited.excludedPaths(), plain.excludedPaths());
    EXPECT_TRUE(limited.limitedMode);
    // The path lists are equal, as checked above, so the difference comes from the mode, which is
    // hashed too.
    EXPECT_NE(limited.fingerprint(), plain.fingerprint());
    // Trash folders on other volumes carry the numeric user id in their name, so the expected name
    // has to be built at run time.
    EXPECT_EQ(plain.excludedNames().count(".Trash-" + std::to_string(getuid())), 1u);
    EXPECT_TRUE(plain.isExcluded("/media/usb/.Trash-" + std::to_string(getuid()), true));
    // No user exclusions are set, so the combined list ends with the last standard entry.
    EXPECT_EQ(plain.excludedPathBytes().back(), "/home/ana/.local/share/Trash");
    // A home at the top of the tree does not produce "//" paths.
    EXPECT_EQ(IndexConfig::standard(false, "/").userLibraryBytes(), "/.local/share");
}

// A folder restricts its children when it is kept merely as the way to something below it. False
// does not mean the folder is wanted: /usr/local is itself excluded and still gives false, so this
// answer has to be read together with isExcluded.
TEST(IndexConfigTest, RestrictedChildren) {
    struct Case {
        std::string_view dir;
        IndexScope on = {};
        bool restricts;
    };
    // The switches act separately: systemDirs frees /usr but leaves the user's .local/share
    // restricted, and userLibrary frees the latter.
    const Case cases[] = {
        {.dir = "/usr", .restricts = true},
        {.dir = "/usr/share", .restricts = true},
        {.dir = "/usr/share/applications", .restricts = false},
        {.dir = "/usr/local", .restricts = false},
        {.dir = "/", .restricts = false},
        {.dir = "/home/ana/.local/share", .restricts = true},
        {.dir = "/home/ana/.local", .restricts = false},
        {.dir = "/home/ana/.local/share/applications", .restricts = false},
        {.dir = "/usr", .on = {.systemDirs = true}, .restricts = false},
        {.dir = "/home/ana/.local/share", .on = {.systemDirs = true}, .restricts = true},
        {.dir = "/home/ana/.local/share", .on = {.userLibrary = true}, .restricts = false},
    };
    for (const Case& c : cases) EXPECT_EQ(standardWith(c.on).restrictsChildren(c.dir), c.restricts) << c.dir;
}

// A root picked by the user must be indexed even where the standard rules leave it out. The new
// config gives up just the rules that stand in the way, by turning on a switch where one governs
// the folder and by dropping a list entry where none does.
TEST(IndexConfigTest, ChosenRootIsIndexed) {
    struct Case {
        std::string_view root;
        IndexScope turnedOn = {};
        // The entries of the base list that the new config no longer has, in the order of the base
        // list.
        std::vector<std::string> droppedPaths = {};
        std::vector<std::string> droppedNames = {};
        std::vector<std::string_view> stillExcluded = {};  // folders the rules still leave out
    };
    // /home/ana/.local/share/Trash/files is blocked twice, so it needs userLibrary on and the
    // Trash path dropped. /media/usb/.Trashes/x loses both the path /media and the name .Trashes,
    // as no switch covers either. A root inside node_modules turns on dependencyDirs and drops no
    // name. /usr/share/applications is already wanted whole, so nothing changes.
    const Case cases[] = {
        {.root = "/tmp/nuvra-t", .droppedPaths = {"/tmp"}, .stillExcluded = {"/tmp/nuvra-t/a/.git", "/proc"}},
        {.root = "/usr/share/doc",
         .turnedOn = {.systemDirs = true},
         .stillExcluded = {"/usr/share/doc/x/node_modules"}},
        // Kept as the way to an exemption, and still wanted whole.
        {.root = "/usr", .turnedOn = {.systemDirs = true}, .stillExcluded = {"/usr/lib/python3/__pycache__"}},
        {.root = "/usr/share", .turnedOn = {.systemDirs = true}},
        {.root = "/usr/share/applications"},
        {.root = "/home/ana/.local/share", .turnedOn = {.userLibrary = true}},
        {.root = "/home/ana/.local/share/applications"},
        {.root = "/home/ana/proj/node_modules/x", .turnedOn = {.dependencyDirs = true}},
        {.root = "/home/ana/Foo.app", .turnedOn = {.packageContents = true}},
        {.root = "/home/ana/Foo.app/Contents", .turnedOn = {.packageContents = true}},
        {.root = "/home/ana/.local/share/gnome-shell", .turnedOn = {.userLibrary = true}},
        {.root = "/home/ana/.local/share/Trash/files",
         .turnedOn = {.userLibrary = true},
         .droppedPaths = {"/home/ana/.local/share/Trash"}},
        {.root = "/media/usb/.Trashes/x", .droppedPaths = {"/media"}, .droppedNames = {".Trashes"}},
        {.root = "/home/ana/./proj/../proj//", .stillExcluded = {"/home/ana/proj/.git", "/tmp"}},
        {.root = "/", .stillExcluded = {"/tmp", "/usr/local"}},
    };
    // One base serves all rows and is compared with each result afterwards, so withChosenRoot has
    // to return a new config and leave this one as it was.
    const IndexConfig base = standardWith({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        IndexConfig config = base.withChosenRoot(c.root);
        EXPECT_EQ(config.rootPath(), IndexConfig::normalizedRoot(c.root));
        // Both checks are needed: in the base config /usr passes this one but fails the next,
        // since it is kept there with restricted children.
        EXPECT_FALSE(config.isExcluded(config.rootPath(), /*isDirectory=*/true));
        EXPECT_FALSE(config.restrictsChildren(config.rootPath()));
        EXPECT_EQ(config.scope(), c.turnedOn);
        std::vector<std::string> dropped;
        for (const std::string& path : base.excludedPaths())
            if (std::find(config.excludedPaths().begin(), config.excludedPaths().end(), path) ==
                config.excludedPaths().end())
                dropped.push_back(path);
        EXPECT_EQ(dropped, c.droppedPaths);
        std::vector<std::string> droppedNames;
        for (const std::string& name : base.excludedNames())
            if (!config.excludedNames().count(name)) droppedNames.push_back(name);
        EXPECT_EQ(droppedNames, c.droppedNames);
        for (std::string_view path : c.stillExcluded) EXPECT_TRUE(config.isExcluded(path, true)) << path;
    }

    // A user exclusion above the chosen root is dropped as a whole, which frees the rest of
    // /home/ana/proj as well. The unrelated entry stays in force.
    IndexConfig user = base;
    user.setUserExcludedPaths({"/home/ana/proj", "/home/ana/other"});
    IndexConfig chosen = user.withChosenRoot("/home/ana/proj/sub");
    EXPECT_EQ(chosen.userExcludedPaths(), std::vector<std::string>{"/home/ana/other"});
    EXPECT_FALSE(chosen.isExcluded("/home/ana/proj/sub", true));
    EXPECT_TRUE(chosen.isExcluded("/home/ana/other", true));
}

TEST(IndexConfigTest, ExcludedPathEntries) {
    struct Case {
        std::vector<std::string> excluded;
        std::vector<std::string> userExcluded = {};
        std::string_view path;
        bool excludedResult;
    };
    // "/" covers itself and all paths below, although it already ends in the separator that other
    // entries need after them. /a covers /a and /a/b but not /ab, and excluding /x/y leaves its
    // parent /x in.
    const Case cases[] = {
        {.excluded = {"/"}, .path = "/anything/at/all", .excludedResult = true},
        {.excluded = {"/"}, .path = "/", .excludedResult = true},
        {.excluded = {"/a"}, .path = "/a", .excludedResult = true},
        {.excluded = {"/a"}, .path = "/a/b", .excludedResult = true},
        {.excluded = {"/a"}, .path = "/ab", .excludedResult = false},
        {.excluded = {}, .userExcluded = {"/x/y"}, .path = "/x/y/z", .excludedResult = true},
        {.excluded = {}, .userExcluded = {"/x/y"}, .path = "/x", .excludedResult = false},
        {.excluded = {""}, .path = "/a", .excludedResult = false},  // an empty entry names no folder
    };
    for (const Case& c : cases) {
        IndexConfig config = custom(c.excluded, c.userExcluded);
        EXPECT_EQ(config.isExcluded(c.path, true), c.excludedResult) << c.path;
    }
    // Each setter replaces its own list and leaves the other alone. The combined list puts the
    // general paths before the user's, so /a, /b becomes /c, /b when the first list is replaced.
    IndexConfig config = custom({"/a"});
    config.setUserExcludedPaths({"/b"});
    EXPECT_EQ(config.excludedPathBytes(), (std::vector<std::string>{"/a", "/b"}));
    config.setExcludedPaths({"/c"});
    EXPECT_EQ(config.excludedPathBytes(), (std::vector<std::string>{"/c", "/b"}));
    // Names come back sorted whatever order they were given in, so y, x reads as x, y.
    config.setExcludedNames({"y", "x"});
    EXPECT_EQ(config.excludedNameBytes(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(config.isExcluded("/p/x", true));
}

// Roots are brought to one spelling so that they can be compared as strings: no doubled or
// trailing slashes, no dot components.
TEST(IndexConfigTest, RootNormalization) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Relative inputs are resolved against the working directory, so the expected values have to
    // be built from it.
    std::string here = IndexConfig::normalizedRoot(cwd);
    struct Case {
        std::string_view input;
        std::string expected;
    };
    // A ".." at the top stays at the top: in /a/../../b the first one removes a, the second has
    // nothing left to remove, and b gives /b. When the tests run in "/", the prefix is emptied so
    // that x/y is expected as /x/y and not //x/y.
    const Case cases[] = {
        {.input = "/a//b/./c/../", .expected = "/a/b"},
        {.input = "/..", .expected = "/"},
        {.input = "/", .expected = "/"},
        {.input = "///", .expected = "/"},
        {.input = "/../a/..", .expected = "/"},
        {.input = "/a/b/", .expected = "/a/b"},
        {.input = "/a/../../b", .expected = "/b"},
        {.input = "x/y", .expected = (here == "/" ? "" : here) + "/x/y"},
        {.input = "", .expected = here},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexConfig::normalizedRoot(c.input), c.expected) << c.input;
        // The constructor must normalize in the same way, since callers may hand it a root as
        // typed.
        EXPECT_EQ(IndexConfig(c.input, {}, {}, {}, IndexScope{}, kHome).rootPath(), c.expected);
    }
}

// Comparing two fresh fingerprints would miss a change that shifts both, so this one is fixed as a
// constant. A new order of fields, another separator or a different hash would make saved
// fingerprints stop matching.
TEST(IndexConfigTest, FingerprintKnownValue) {
    // The paths are given as /b, /a and hashed as /a, /b. Of the five switch bytes the second is
    // 1, for dependencyDirs.
    IndexConfig config("/x", {"/b", "/a"}, {"n"}, {"/u"}, IndexScope{.dependencyDirs = true}, kHome);
    // FNV-1a over "/x" 0 1 0 0 0 "/a" "/b" "|" "n" "|" "/u", each string closed by a 0xFF byte.
    EXPECT_EQ(config.fingerprint(), 0x4272dc6d23c62afaull);
}

TEST(IndexConfigTest, FingerprintIgnoresOrderAndSeesEverySwitch) {
    // "/é" composed and decomposed, a name that sorts after both, and plain ASCII.
    const std::vector<std::string> paths = {"/z", "/\xc3\xa9", "/e\xcc\x81", "/a"};
    // Together with the original this gives three orders of the same four paths, enough to show
    // that the lists are sorted before hashing.
    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    std::vector<std::string> rotated = {paths[2], paths[0], paths[3], paths[1]};
    auto make = [](std::vector<std::string> excluded, std::vector<std::string> user) {
        return IndexConfig("/", std::move(excluded), {"n1", "n2"}, std::move(user), IndexScope{}, kHome);
    };
    const uint64_t base = make(paths, paths).fingerprint();
    // The two lists are shuffled differently, so each has to be sorted by itself.
    EXPECT_EQ(make(reversed, rotated).fingerprint(), base);
    EXPECT_EQ(make(rotated, reversed).fingerprint(), base);

    // The base is among the variants, so each one must differ from it as well as from the others.
    std::vector<uint64_t> variants = {base};
    for (int which = 0; which < 5; ++which) {
        IndexConfig config = make(paths, paths);
        // The pointers refer to the config made in this round, so exactly one switch is turned on
        // per variant. A new switch needs an entry here and a higher loop bound.
        bool* fields[] = {&config.limitedMode, &config.indexDependencyDirs, &config.indexPackageContents,
                          &config.indexUserLibrary, &config.indexSystemDirs};
        *fields[which] = true;
        variants.push_back(config.fingerprint());
    }
    variants.push_back(IndexConfig("/r", paths, {"n1", "n2"}, paths, IndexScope{}, kHome).fingerprint());
    variants.push_back(make({"/a"}, {}).fingerprint());
    variants.push_back(make({}, {"/a"}).fingerprint());  // the separators keep the lists apart
    variants.push_back(IndexConfig("/", {"/a"}, {}, {}, IndexScope{}, kHome).fingerprint());
    // Sorting puts equal values next to each other, so finding no equal neighbours proves that all
    // variants differ.
    std::sort(variants.begin(), variants.end());
    EXPECT_EQ(std::adjacent_find(variants.begin(), variants.end()), variants.end());
}

// These calls are held to zero heap use, which rules out temporary strings for lower-casing,
// joining or splitting names.
TEST(IndexConfigTest, ClassificationAndExclusionAllocateNothing) {
    // This and the config come before the counter starts, so what they allocate while setting up
    // is not counted.
    Classifier::prepare();
    const IndexConfig config = IndexConfig::standard(false, kHome);
    constexpr std::string_view names[] = {
        "Xcode.app", "notes.markdown", "node_modules", ".git", "README", "firefox.desktop", "r\xc3\xa9sum\xc3\xa9.pdf"};
    constexpr std::string_view paths[] = {"/usr/share/applications/a.desktop", "/home/ana/.local/share/x",
                                          "/home/ana/p/node_modules/x",        "/home/ana/Safari.app/Contents",
                                          "/home/ana/Documents/report.pdf",    "/usr/local/bin"};
    // Summing the results and checking the sum later keeps the compiler from dropping the calls as
    // unused.
    uint64_t sink = 0;
    int64_t allocations = 0;
    {
        test::AllocationCounter counter;
        for (std::string_view name : names) {
            for (uint32_t type = 0; type < 4; ++type) {
                uint8_t flags = Classifier::flags(name, type, 0, VornFlag::noise);
                sink += flags + Classifier::kind(name, flags) + Classifier::extensionKey(name);
                sink += Classifier::inheritedForChildren(flags, name, 3, "Users", false);
            }
        }
        for (std::string_view path : paths)
            sink += config.isExcluded(path, true) + config.isExcluded(path, false) + config.restrictsChildren(path);
        // The count is copied out while the counter is alive, and the expectations run after the
        // block, so their own allocations stay out of it.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_NE(sink, 0u);

    // The counter does see allocations, so the zero above means something.
    test::AllocationCounter counter;
    // A hundred characters do not fit the small buffer inside a string in the common standard
    // libraries, so this has to reach the heap.
    std::string grown(100, 'x');
    EXPECT_GE(counter.count(), 1);
    EXPECT_EQ(grown.size(), 100u);
}

// The list is kept minimal: no entry lies inside another, so one entry is enough to decide for a
// whole subtree.
TEST(ExcludedFoldersTest, Adding) {
    struct Case {
        std::vector<std::string> existing;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    };
    // Adding /a to /b, /a/x, /c, /a/y/z removes the two entries below it and appends /a, giving
    // /b, /c, /a. A folder already covered changes nothing, and relative or empty additions are
    // ignored. /a/./b/../ is first reduced to /a, which then also replaces the duplicates /a and
    // /a/.
    const Case cases[] = {
        {.existing = {}, .added = {"/a/b", "/a"}, .expected = {"/a"}},
        {.existing = {"/a"}, .added = {"/a/b"}, .expected = {"/a"}},
        {.existing = {"/a"}, .added = {"/ab"}, .expected = {"/a", "/ab"}},
        {.existing = {"/a"}, .added = {"relative/path", ""}, .expected = {"/a"}},
        {.existing = {"/b", "/a/x", "/c", "/a/y/z"}, .added = {"/a"}, .expected = {"/b", "/c", "/a"}},
        {.existing = {"/a", "/a/"}, .added = {"/a/./b/../"}, .expected = {"/a"}},
        {.existing = {"/x", "/y"}, .added = {"/"}, .expected = {"/"}},
        {.existing = {}, .added = {"/p//q/"}, .expected = {"/p/q"}},
    };
    // The additions come first in the call, the reverse of the order in the table.
    for (const Case& c : cases) EXPECT_EQ(ExcludedFolders::adding(c.added, c.existing), c.expected);
}

// A relative or empty path gives no value here, whereas normalizedRoot resolves one against the
// working directory.
TEST(ExcludedFoldersTest, NormalizedAndContains) {
    EXPECT_EQ(ExcludedFolders::normalized("relative"), std::nullopt);
    EXPECT_EQ(ExcludedFolders::normalized(""), std::nullopt);
    EXPECT_EQ(ExcludedFolders::normalized("/a//b/../c/"), "/a/c");
    // A decomposed name is reached on Linux only through its decomposed bytes.
    EXPECT_EQ(ExcludedFolders::normalized("/Cafe\xcc\x81"), "/Cafe\xcc\x81");
    struct Case {
        std::string_view folder;
        std::string_view path;
        bool contains;
    };
    // Both sides are normalized before comparing, so /a/b/../c counts as /a/c and lies in /a. A
    // folder contains itself, and a relative path on either side gives false.
    const Case cases[] = {
        {.folder = "/", .path = "/x", .contains = true},          {.folder = "/a", .path = "/a", .contains = true},
        {.folder = "/a/", .path = "/a/b/../c", .contains = true}, {.folder = "/a", .path = "/ab", .contains = false},
        {.folder = "/a/b", .path = "/a", .contains = false},      {.folder = "a", .path = "/a/b", .contains = false},
        {.folder = "/a", .path = "a/b", .contains = false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExcludedFolders::contains(c.folder, c.path), c.contains) << c.folder << " " << c.path;
}

// Composing changes bytes: e followed by the combining accent CC 81 becomes the single character
// C3 A9. The result can therefore differ from the name on disk, which is why normalized above
// leaves such names alone.
TEST(ExcludedFoldersTest, Composed) {
    EXPECT_EQ(ExcludedFolders::composed("plain/ascii"), "plain/ascii");
    EXPECT_EQ(ExcludedFolders::composed("Cafe\xcc\x81"), "Caf\xc3\xa9");
    // FF cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the call
    // still returns valid text.
    EXPECT_EQ(ExcludedFolders::composed("a\xff"), "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace nuvra
