/*
 * Checks how an entry's name, type and parent flags become an extension key, a set of flag bits
 * and a kind. The tables pair inputs with exact results, and many rows come in near pairs that
 * differ in one input to show which one decides. Flags are computed first and the kind is derived
 * from the name and those flags. The last test compares the word lists with the lookup table that
 * maps extension keys to kinds.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "index/Classifier.h"
#include "index/VornFlag.h"

namespace nuvra {
namespace {

using namespace VornFlag;

// These numbers are written out here, so a change to the classifier's own numbering makes the
// tests fail.
constexpr uint32_t kFile = 0, kDir = 1, kLink = 2, kOther = 3;
constexpr uint8_t kOtherKind = 0, kFolder = 1, kApp = 2, kDocument = 3, kImage = 4, kCode = 7, kArchive = 8;

TEST(ClassifierTest, ExtensionKey) {
    struct Case {
        std::string_view name;
        uint64_t key;
    };
    // A key holds the lower-cased bytes after the last dot, the first one highest: "PDF" gives
    // 0x70, 0x64, 0x66 and so 0x706466. Only the last part counts, so "archive.tar.gz" yields the
    // two bytes of "gz". Zero means that there is no usable extension: no dot, nothing after it,
    // more than eight bytes, or a byte outside ASCII.
    const Case cases[] = {
        {.name = "report.PDF", .key = 0x706466},
        {.name = "report.pdf", .key = 0x706466},
        {.name = "archive.tar.gz", .key = 0x677a},
        {.name = ".zip", .key = 0x7a6970},
        {.name = "notes.markdown", .key = 0x6d61726b646f776e},  // eight bytes, the most a key holds
        {.name = "README", .key = 0},
        {.name = "README.", .key = 0},
        {.name = "a.b.", .key = 0},
        {.name = ".", .key = 0},
        {.name = "", .key = 0},
        {.name = "x.abcdefghi", .key = 0},                   // nine bytes
        {.name = "abcdefghijk", .key = 0},                   // long name without a dot
        {.name = "x.p\xc3\xa9", .key = 0},                   // non-ASCII extension
        {.name = "r\xc3\xa9sum\xc3\xa9.Md", .key = 0x6d64},  // non-ASCII stem does not matter
    };
    for (const Case& c : cases) EXPECT_EQ(Classifier::extensionKey(c.name), c.key) << c.name;
}

TEST(ClassifierTest, FlagsAndKind) {
    struct Case {
        std::string_view name;
        uint32_t type;
        uint32_t bsdFlags = 0;
        uint8_t inherited = 0;
        uint8_t flags;
        uint8_t kind;
    };
    // The name alone does not decide. "Xcode.app" is a package only as a folder; as a link it gets
    // just the symlink flag and no special kind. A plain folder keeps the folder kind even as
    // "photos.zip", while a package folder takes its kind from its extension, as "Report.pages"
    // does. Fields left out of a row are zero.
    const Case cases[] = {
        {.name = "Xcode.app", .type = kDir, .flags = dir | package, .kind = kApp},
        {.name = "Foo.APP", .type = kDir, .flags = dir | package, .kind = kApp},
        {.name = "notes.APP", .type = kFile, .flags = 0, .kind = kOtherKind},
        {.name = "Photos Library.photoslibrary", .type = kDir, .flags = dir | package, .kind = kOtherKind},
        {.name = "Report.pages", .type = kDir, .flags = dir | package, .kind = kDocument},
        {.name = "Notes.rtfd", .type = kDir, .flags = dir | package, .kind = kDocument},
        {.name = "Trace.dSYM", .type = kDir, .flags = dir | package, .kind = kOtherKind},
        {.name = "X.xcodeproj", .type = kDir, .flags = dir | package, .kind = kOtherKind},
        {.name = "UIKit.framework", .type = kDir, .flags = dir | package, .kind = kOtherKind},
        {.name = "photos.zip", .type = kDir, .flags = dir, .kind = kFolder},
        {.name = "photos.zip", .type = kFile, .flags = 0, .kind = kArchive},
        {.name = "a.pdf", .type = kLink, .flags = symlink, .kind = kDocument},
        {.name = "Xcode.app", .type = kLink, .flags = symlink, .kind = kOtherKind},
        {.name = "README", .type = kFile, .flags = 0, .kind = kOtherKind},
        {.name = "notes.markdown", .type = kFile, .flags = 0, .kind = kDocument},
        {.name = "IMG_1.JPG", .type = kFile, .flags = 0, .kind = kImage},
        {.name = "main.cpp", .type = kFile, .flags = 0, .kind = kCode},
        {.name = ".zip", .type = kFile, .flags = hidden, .kind = kArchive},
        {.name = ".git", .type = kDir, .flags = dir | hidden, .kind = kFolder},
        {.name = "plain", .type = kFile, .bsdFlags = Classifier::bsdHiddenFlag, .flags = hidden, .kind = kOtherKind},
        {.name = "plain", .type = kFile, .bsdFlags = 0x800000 | 0x40000000, .flags = 0, .kind = kOtherKind},
        {.name = "pipe.pdf", .type = kOther, .flags = 0, .kind = kDocument},
        {.name = "", .type = kFile, .flags = 0, .kind = kOtherKind},
        // Only the bits that pass down survive from the parent; the entry's own bits are recomputed.
        {.name = "a.txt", .type = kFile, .inherited = 0xFF, .flags = noise | inPackage | userArea, .kind = kDocument},
        {.name = "Sub.app",
         .type = kDir,
         .inherited = dir | package | noise,
         .flags = dir | package | noise,
         .kind = kApp},
        // Linux launchers are applications; a folder keeps the folder kind whatever its name.
        {.name = "firefox.desktop", .type = kFile, .flags = 0, .kind = kApp},
        {.name = "Tool-x86_64.AppImage", .type = kFile, .flags = 0, .kind = kApp},
        {.name = "firefox.desktop", .type = kLink, .flags = symlink, .kind = kApp},
        {.name = "launchers.desktop", .type = kDir, .flags = dir, .kind = kFolder},
    };
    for (const Case& c : cases) {
        uint8_t flags = Classifier::flags(c.name, c.type, c.bsdFlags, c.inherited);
        EXPECT_EQ(flags, c.flags) << c.name << " type " << c.type;
        // The kind is computed from the flags just obtained, not from the expected ones, so one
        // wrong flag can fail both checks. The type itself is not passed on, which is why
        // "pipe.pdf", with no flags set, gets the same kind as a regular file.
        EXPECT_EQ(Classifier::kind(c.name, flags), c.kind) << c.name << " type " << c.type;
    }
}

// Covers the bits that a folder hands to its entries, which are not the same as its own: a package
// gives inPackage, a hidden folder gives noise, and a home folder gives userArea. Bits that
// already came from above are passed on.
TEST(ClassifierTest, InheritedForChildren) {
    struct Case {
        uint8_t dirFlags;
        std::string_view dirName;
        uint8_t dirDepth;
        std::string_view parentName = "";
        bool isHome = false;
        uint8_t expected;
    };
    // Names are compared with case, so "node_modules" is noise and "Node_Modules" is not unless
    // the folder is hidden. Some names count only in one place: "System" at depth 1 but not at 2,
    // and "Library" at depth 3 with the parent name "Users" but not at depth 2 or under "Volumes".
    // "Caches" counts even at depth 9.
    const Case cases[] = {
        {.dirFlags = dir, .dirName = "", .dirDepth = 0, .expected = 0},  // the root
        {.dirFlags = dir | package, .dirName = "Xcode.app", .dirDepth = 2, .expected = inPackage},
        {.dirFlags = dir | hidden, .dirName = ".git", .dirDepth = 5, .expected = noise},
        {.dirFlags = dir, .dirName = "node_modules", .dirDepth = 4, .expected = noise},
        {.dirFlags = dir, .dirName = "Node_Modules", .dirDepth = 4, .expected = 0},
        {.dirFlags = dir | hidden, .dirName = "Node_Modules", .dirDepth = 4, .expected = noise},  // BSD hidden
        {.dirFlags = dir, .dirName = "Caches", .dirDepth = 9, .expected = noise},
        {.dirFlags = dir, .dirName = "System", .dirDepth = 1, .expected = noise},
        {.dirFlags = dir, .dirName = "System", .dirDepth = 2, .expected = 0},
        {.dirFlags = dir, .dirName = "usr", .dirDepth = 1, .expected = noise},
        {.dirFlags = dir, .dirName = "Library", .dirDepth = 3, .parentName = "Users", .expected = noise},
        {.dirFlags = dir, .dirName = "Library", .dirDepth = 3, .parentName = "Volumes", .expected = 0},
        {.dirFlags = dir, .dirName = "Library", .dirDepth = 2, .parentName = "Users", .expected = 0},
        {.dirFlags = dir | noise, .dirName = "src", .dirDepth = 6, .expected = noise},
        {.dirFlags = dir, .dirName = "ana", .dirDepth = 2, .isHome = true, .expected = userArea},
        {.dirFlags = dir | userArea | inPackage, .dirName = "x", .dirDepth = 7, .expected = userArea | inPackage},
        // The entry's own bits never pass down.
        {.dirFlags = dir | symlink | deleted, .dirName = "x", .dirDepth = 2, .expected = 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Classifier::inheritedForChildren(c.dirFlags, c.dirName, c.dirDepth, c.parentName, c.isHome),
                  c.expected)
            << "'" << c.dirName << "' depth " << int(c.dirDepth);
}

TEST(ClassifierTest, WordListsAndKindKeysAgree) {
    // The exact sizes make a word added to or dropped from a list show up here.
    EXPECT_EQ(Classifier::packages().size(), 33u);
    EXPECT_EQ(Classifier::noiseNames().size(), 31u);
    EXPECT_EQ(Classifier::topNoise().size(), 8u);

    for (std::string_view word : Classifier::packages()) {
        std::string upper = "X.";
        // Only the letters a to z are shifted to upper case; digits and other characters stay as
        // they are. A word such as "app" is thus tested as "X.APP", which shows that the lookup
        // ignores case.
        for (char c : word) upper.push_back(c >= 'a' && c <= 'z' ? char(c - 0x20) : c);
        EXPECT_TRUE(Classifier::isPackageExtension(upper)) << upper;
        EXPECT_FALSE(Classifier::isPackageExtension(std::string(word))) << word;  // no dot, no extension
    }

    // Collects the words of all groups, since an extension listed twice would have two kinds
    // competing for one key.
    std::set<std::string_view> seen;
    int64_t total = 0;
    for (const Classifier::ExtGroup& group : Classifier::extGroups()) {
        for (std::string_view word : group.extensions) {
            EXPECT_TRUE(seen.insert(word).second) << word << " occurs in two groups";
            // The word goes through extensionKey as a real file name would. One longer than eight
            // bytes would get key 0, which finds kind 0, and so would show up as a mismatch in a
            // group of any other kind.
            EXPECT_EQ(Classifier::kindKeys().find(Classifier::extensionKey(std::string("a.") + std::string(word))),
                      group.kind)
                << word;
            ++total;
        }
    }
    // Equal counts mean that no two words share a key and that the table holds no key beyond the
    // listed words.
    EXPECT_EQ(Classifier::kindKeys().size(), total);
    EXPECT_EQ(Classifier::kindKeys().find(Classifier::extensionKey("a.nosuch")), 0);
    // Key 0 stands for a name without a usable extension and has to give the same result as an
    // unknown one.
    EXPECT_EQ(Classifier::kindKeys().find(0), 0);
}

}  // namespace
}  // namespace nuvra
