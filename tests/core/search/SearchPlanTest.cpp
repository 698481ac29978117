/*
 * Checks how makePlan turns a parsed query and a store into a search plan: which clause supplies
 * the needles that list the candidates, which kinds and paths can be ruled out beforehand, and how
 * the atoms are laid out. Most tests run a query text through parse and makePlan and compare
 * fields of the plan; tables of cases cover the choice of drivers, the kind masks and the literal
 * prefixes of expressions. The path tests build a small tree and use marked to turn a mask into a
 * list of ids. The last test moves a plan out of the scope of its query and reads it afterwards.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "index/Classifier.h"
#include "search/SearchPlan.h"

namespace nuvra {
namespace {

using test::FixtureEntry;

// What "~" stands for in the queries below. It has to agree with the "Users" and "me" folders of
// homeTree for the path tests to find anything.
constexpr const char* home = "/Users/me";

Query parse(const std::string& text) { return Query::parse(text, std::chrono::system_clock::now(), home); }

// The bit position is the numeric value of the kind, so masks built here can be compared directly
// with the plan's 16-bit masks.
uint16_t kindBit(Kind kind) { return static_cast<uint16_t>(1u << static_cast<unsigned>(kind)); }

// Holds two entries, the root folder and one file. The small number matters where a plan weighs
// how large a share of the entries a kind filter lets through: the file alone is already half.
std::shared_ptr<IndexStore> smallStore(const std::string& root = "/") {
    return test::makeStore(root, {{.parent = 0, .name = "a.txt"}});
}

// The defaults describe a plain needle that may sit anywhere in the name, so a case spells out
// only what differs. The four flags are checked on the first driver only, even where several are
// listed.
struct DriverCase {
    std::string query;
    bool pinyin = true;
    std::optional<std::vector<std::string>> drivers;  // absent: no driver clause
    bool scanAlt = false;                             // of the first driver
    bool caseSensitive = false;                       // of the first driver
    bool atStart = false;                             // of the first driver
    bool atEnd = false;                               // of the first driver
};

// A clause can drive only if each of its alternatives gives a needle, because a name may match
// through any of them; "report|!tmp" therefore has no driver. A clause counts by its shortest
// needle: "ab cdef" compares 2 with 4 and takes "cdef", and on a tie, as in "abc xyz", the first
// clause wins. A wildcard pattern offers its longest literal run, so "a*bc?de" gives "bc", the
// earlier of two equal runs.
TEST(SearchPlan, ChoosesTheClauseWhoseWeakestNeedleIsLongest) {
    const DriverCase cases[] = {
        {.query = "a", .drivers = std::vector<std::string>{"a"}, .scanAlt = true},
        {.query = "a", .pinyin = false, .drivers = std::vector<std::string>{"a"}},
        {.query = "case:Read", .drivers = std::vector<std::string>{"Read"}, .caseSensitive = true},
        {.query = "wd", .drivers = std::vector<std::string>{"wd"}, .scanAlt = true},
        {.query = "wd", .pinyin = false, .drivers = std::vector<std::string>{"wd"}},
        {.query = "文", .pinyin = false, .drivers = std::vector<std::string>{"文"}, .scanAlt = true},
        {.query = "case:文", .drivers = std::vector<std::string>{"文"}, .caseSensitive = true},
        {.query = "report ext:pdf", .pinyin = false, .drivers = std::vector<std::string>{"report"}},
        {.query = "ab|xyz kind:image", .pinyin = false, .drivers = std::vector<std::string>{"ab", "xyz"}},
        {.query = "readme.md|license", .pinyin = false, .drivers = std::vector<std::string>{"readme.md", "license"}},
        {.query = "*.pdf", .drivers = std::vector<std::string>{".pdf"}, .atEnd = true},
        {.query = "a*bc?de", .drivers = std::vector<std::string>{"bc"}},
        {.query = "ab*c", .drivers = std::vector<std::string>{"ab"}},
        {.query = "a*bc", .drivers = std::vector<std::string>{"bc"}, .atEnd = true},
        {.query = "*.?df", .drivers = std::vector<std::string>{"df"}},
        {.query = "ab cdef", .pinyin = false, .drivers = std::vector<std::string>{"cdef"}},
        {.query = "abc xyz", .pinyin = false, .drivers = std::vector<std::string>{"abc"}},
        {.query = "*", .drivers = std::nullopt},
        {.query = "??", .drivers = std::nullopt},
        {.query = "ext:pdf", .drivers = std::nullopt},
        {.query = "!tmp", .drivers = std::nullopt},
        {.query = "report|!tmp", .drivers = std::nullopt},
        {.query = "*.pdf|report", .drivers = std::nullopt},
        // An anchored expression's literal prefix, as typed, at the start of the name.
        {.query = "regex:^IMG_\\d+",
         .drivers = std::vector<std::string>{"IMG_"},
         .caseSensitive = true,
         .atStart = true},
        {.query = "regex:^é+", .drivers = std::vector<std::string>{"é"}, .caseSensitive = true, .atStart = true},
        {.query = "ab regex:^abc", .drivers = std::vector<std::string>{"abc"}, .caseSensitive = true, .atStart = true},
        {.query = "abc regex:^ab", .pinyin = false, .drivers = std::vector<std::string>{"abc"}},
        {.query = "regex:^ab|cd",
         .pinyin = false,
         .drivers = std::vector<std::string>{"ab", "cd"},
         .caseSensitive = true,
         .atStart = true},
        {.query = "regex:IMG", .drivers = std::nullopt},
        {.query = "regex:(?i)^img", .drivers = std::nullopt},
        {.query = "regex:^/x/IMG", .drivers = std::nullopt},
        {.query = "!regex:^IMG", .drivers = std::nullopt},
        // A one-letter needle gives way to a kind filter that passes fewer than a quarter of the
        // entries (none of the two here), not to one that passes more.
        {.query = "kind:image a", .drivers = std::nullopt},
        {.query = "kind:image ab", .pinyin = false, .drivers = std::vector<std::string>{"ab"}},
        {.query = "file: a", .pinyin = false, .drivers = std::vector<std::string>{"a"}},
    };
    auto store = smallStore();
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.query);
        const SearchPlan plan = makePlan(parse(c.query), *store, c.pinyin);
        // Stops the test on a mismatch, since the driver list read below has meaning only when
        // both sides agree that there is one.
        ASSERT_EQ(plan.hasDrivers, c.drivers.has_value());
        if (!c.drivers) continue;
        std::vector<std::string> needles;
        for (const DriverNeedle& d : plan.drivers) needles.push_back(d.bytes);
        // The order counts as well: the needles follow the alternatives as they were typed.
        EXPECT_EQ(needles, *c.drivers);
        EXPECT_EQ(plan.drivers[0].scanAlt, c.scanAlt);
        EXPECT_EQ(plan.drivers[0].caseSensitive, c.caseSensitive);
        EXPECT_EQ(plan.drivers[0].atStart, c.atStart);
        EXPECT_EQ(plan.drivers[0].atEnd, c.atEnd);
    }
}

// A case that names no mask expects every kind to stay allowed, meaning that the query narrows
// nothing.
struct PreFilterCase {
    std::string query;
    uint16_t allowedKinds = allKindsMask;
};

TEST(SearchPlan, OnlyLoneUnnegatedAtomsNarrowThePreFilters) {
    // A folder can be called "x.pdf" too, so an extension filter has to let folders through beside
    // the kind its files are given.
    const uint16_t pdfKinds = kindBit(Kind::folder) | kindBit(Kind::document);
    // Masks of separate clauses are intersected: "ext:pdf" allows folders and documents, so adding
    // "kind:image" leaves 0 and adding "file:" leaves documents. Alternatives and negations leave
    // the mask full, even where a union such as image or video could be formed. "file:" and
    // "folder:" are complements: 0x1FD lacks just the bit that 0x002 has.
    const PreFilterCase cases[] = {
        {.query = "a"},
        {.query = "kind:image", .allowedKinds = kindBit(Kind::image)},
        {.query = "kind:image|kind:video"},
        {.query = "!kind:image"},
        {.query = "file:", .allowedKinds = 0x1FD},
        {.query = "folder:", .allowedKinds = 0x002},
        {.query = "ext:pdf", .allowedKinds = pdfKinds},
        {.query = "ext:xyz"},
        {.query = "ext:pdf kind:image", .allowedKinds = 0},
        {.query = "ext:pdf file:", .allowedKinds = kindBit(Kind::document)},
    };
    auto store = smallStore();
    for (const PreFilterCase& c : cases) {
        SCOPED_TRACE(c.query);
        const SearchPlan plan = makePlan(parse(c.query), *store, true);
        EXPECT_EQ(plan.allowedKinds, c.allowedKinds);
        EXPECT_EQ(plan.requiredPath, nullptr);
    }
    const SearchPlan pdf = makePlan(parse("ext:pdf"), *store, true);
    EXPECT_EQ(pdf.atoms[0].extKindMask, pdfKinds);
    // An extension that belongs to no known kind gives the atom a mask of 0, yet the case above
    // expects "ext:xyz" to allow every kind. Here 0 means that nothing is known, and using it as a
    // filter would lose all matches.
    EXPECT_EQ(makePlan(parse("ext:xyz"), *store, true).atoms[0].extKindMask, 0);
}

TEST(SearchPlan, OneAtomPerAlternativeInQueryOrder) {
    auto store = smallStore();
    // The four atoms lie in one flat list, and each clause points to its stretch by start and
    // count: "a" and "!b" share the first clause at 0, "c" starts at 2 and the expression at 3.
    const SearchPlan plan = makePlan(parse("a|!b c regex:^x"), *store, true);
    ASSERT_EQ(plan.clauses.size(), 3u);
    EXPECT_EQ(plan.clauses[0].start, 0);
    EXPECT_EQ(plan.clauses[0].count, 2);
    EXPECT_EQ(plan.clauses[1].start, 2);
    EXPECT_EQ(plan.clauses[2].start, 3);
    ASSERT_EQ(plan.atoms.size(), 4u);
    EXPECT_EQ(plan.atoms[0].needle(), "a");
    EXPECT_TRUE(plan.atoms[1].negated);
    EXPECT_EQ(plan.atoms[1].needle(), "b");
    EXPECT_EQ(plan.atoms[3].tag, AtomTag::regex);
    EXPECT_EQ(plan.atoms[3].regexIndex, 0);
    // For an expression the needle is its literal prefix without the anchor, while the compiled
    // form is reached through regexIndex.
    EXPECT_EQ(plan.atoms[3].needle(), "x");
    EXPECT_EQ(plan.regexes.size(), 1u);
    EXPECT_EQ(plan.rootBytes, "/");
}

TEST(SearchPlan, LiteralRegexPrefix) {
    // A prefix must begin every name that matches. "+" still demands one occurrence, so "^ab+"
    // keeps "ab", but "*", "?" and "{" after a letter give up the whole prefix, as does a "|"
    // anywhere. Groups, classes, dots and "$" merely end it. Some literals are split in two
    // because a hex escape would otherwise swallow the letter "b" as another digit.
    const struct {
        const char* pattern;
        const char* prefix;
    } cases[] = {
        {"^IMG_\\d+", "IMG_"},
        {"^ab+", "ab"},
        {"^abc*", ""},
        {"IMG", ""},
        {"", ""},
        {"^abc", "abc"},
        {"^a|b", ""},
        {"^ab?", ""},
        {"^ab{2}", ""},
        {"^ab.c", "ab"},
        {"^a(b)", "a"},
        {"^a[bc]", "a"},
        {"^ab$", "ab"},
        {"^", ""},
        {"^né", "né"},
        {"^文档\\d", "文档"},
        {"^\xF0\x9F\x98\x80+", "\xF0\x9F\x98\x80"},
        // The matcher reads a name's ill-formed bytes as U+FFFD: the prefix stops before one.
        {"^a\xEF\xBF\xBD"
         "b",
         "a"},
        {"^\xEF\xBF\xBD", ""},
        {"^a\xFF"
         "b",
         "a"},
        {"^ab\xC3", "ab"},
        {"^a\xE6\x96", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(literalRegexPrefix(c.pattern), c.prefix) << c.pattern;
}

// /Users/me/Documents holds a file; a second "Documents" lives under another user, a third under
// a folder named "me" that is not inside "users".
std::vector<FixtureEntry> homeTree() {
    // The numbers at the side are the ids the entries get in the store, and `parent` refers to
    // them; 0 is the root. Inserting a line in the middle would shift the ids that the tests
    // expect.
    return {
        {.parent = 0, .name = "Users", .directory = true},       // 1
        {.parent = 1, .name = "me", .directory = true},          // 2
        {.parent = 2, .name = "Documents", .directory = true},   // 3
        {.parent = 3, .name = "a.txt"},                          // 4
        {.parent = 3, .name = "sub", .directory = true},         // 5
        {.parent = 5, .name = "b.txt"},                          // 6
        {.parent = 1, .name = "you", .directory = true},         // 7
        {.parent = 7, .name = "Documents", .directory = true},   // 8
        {.parent = 8, .name = "c.txt"},                          // 9
        {.parent = 0, .name = "me", .directory = true},          // 10
        {.parent = 10, .name = "DOCUMENTS", .directory = true},  // 11
        {.parent = 11, .name = "d.txt"},                         // 12
        {.parent = 2, .name = "Documents.txt"},                  // 13
    };
}

// Collects the ids whose byte is set, in ascending order and starting with the root at 0. The mask
// must not be null and needs one byte for each entry of the store.
std::vector<uint32_t> marked(const IndexStore& store, const uint8_t* mask) {
    std::vector<uint32_t> ids;
    for (int64_t id = 0; id < store.count(); ++id)
        if (mask[id]) ids.push_back(static_cast<uint32_t>(id));
    return ids;
}

TEST(SearchPlan, PathEndingInSlashBecomesADescendantMask) {
    auto store = test::makeStore("/", homeTree());
    const SearchPlan plan = makePlan(parse("~/Documents/"), *store, true);
    const HotAtom& atom = plan.atoms[0];
    ASSERT_EQ(atom.tag, AtomTag::path);
    ASSERT_EQ(atom.componentCount, 5);
    // The home folder has replaced "~" and the names are lowercased. The empty first component
    // ties the path to the top of the file system, and the empty last one comes from the closing
    // "/" and asks for what lies below.
    const std::vector<std::string> expected = {"", "users", "me", "documents", ""};
    for (int64_t c = 0; c < atom.componentCount; ++c) EXPECT_EQ(atom.components[c].view(), expected[c]);
    ASSERT_NE(atom.pathMask, nullptr);
    EXPECT_EQ(plan.requiredPath, atom.pathMask);
    // Folder 3 itself is not below the path, and 13 only begins with the same letters. The files 9
    // and 12 sit in folders of the right name under the wrong parents.
    EXPECT_EQ(marked(*store, atom.pathMask), (std::vector<uint32_t>{4, 5, 6}));

    // Without the "/", the folders the components end at and the names that start with the last one
    // hold too; with nothing else to list the candidates, a mask of them is the pre-filter. Beside a
    // driver, the few candidates walk up from themselves.
    const SearchPlan open = makePlan(parse("~/Documents"), *store, true);
    ASSERT_NE(open.atoms[0].pathMask, nullptr);
    EXPECT_EQ(open.requiredPath, open.atoms[0].pathMask);
    EXPECT_EQ(marked(*store, open.atoms[0].pathMask), (std::vector<uint32_t>{3, 4, 5, 6, 13}));
    // The quotes keep the path and "txt" apart as two terms, so "txt" can drive the search and no
    // mask is built for the path.
    const SearchPlan driven = makePlan(parse("\"~/Documents\" txt"), *store, true);
    EXPECT_EQ(driven.atoms[0].pathMask, nullptr);
    EXPECT_EQ(driven.requiredPath, nullptr);
    // A negated path says where matches are not, so it can't serve as the set that candidates must
    // come from.
    EXPECT_EQ(makePlan(parse("!~/Documents"), *store, true).requiredPath, nullptr);

    // Any folder named "documents" whose name ends a chain of one level.
    const SearchPlan anyDocuments = makePlan(parse("path:documents/"), *store, true);
    // With no leading "/" the chain may start at any depth, which brings in 9 and 12. The folder
    // "DOCUMENTS" counts because case is ignored.
    EXPECT_EQ(marked(*store, anyDocuments.atoms[0].pathMask), (std::vector<uint32_t>{4, 5, 6, 9, 12}));
    // "/" names the root: everything but the root is below it.
    const SearchPlan everything = makePlan(parse("path:/"), *store, true);
    // The store counts one entry more than homeTree lists, the root, and that is the one left
    // unmarked.
    EXPECT_EQ(marked(*store, everything.atoms[0].pathMask).size(), homeTree().size());
}

TEST(SearchPlan, PathsUnderTheRootLoseTheRootComponents) {
    auto store = test::makeStore("/Users/me", {
                                                  {.parent = 0, .name = "Documents", .directory = true},
                                                  {.parent = 1, .name = "x.txt"},
                                              });
    const SearchPlan plan = makePlan(parse("/Users/me/Documents/"), *store, true);
    const HotAtom& atom = plan.atoms[0];
    // The full path splits into five components. "users" and "me" are already covered by the root
    // of this store, and no entry below it carries those names, so they have to go; the empty ones
    // at both ends keep their meaning.
    ASSERT_EQ(atom.componentCount, 3);
    EXPECT_EQ(atom.components[0].view(), "");
    EXPECT_EQ(atom.components[1].view(), "documents");
    EXPECT_EQ(atom.components[2].view(), "");
    EXPECT_EQ(marked(*store, atom.pathMask), (std::vector<uint32_t>{2}));
}

TEST(SearchPlan, OwnsCopiesThatOutliveTheQuery) {
    auto store = test::makeStore("/", homeTree());
    SearchPlan moved;
    {
        // A "|" keeps the text from being read as one pasted path.
        Query query = parse("report path:users/me/ *.md|ext:pdf;txt");
        SearchPlan plan = makePlan(query, *store, true);
        EXPECT_GE(plan.ownedBlockCount(), 5);
        // The atoms refer to memory that the plan owns. After the move and the end of this block,
        // both the query and the first plan are gone, so the reads below work only if the blocks
        // moved along and nothing pointed into the query.
        moved = std::move(plan);
    }
    EXPECT_EQ(moved.atoms[0].needle(), "report");
    EXPECT_EQ(moved.atoms[1].components[1].view(), "me");
    EXPECT_EQ(moved.atoms[2].needle(), "*.md");
    EXPECT_EQ(moved.atoms[3].extCount, 2);
    // The extension keys are in strictly ascending order, whichever way the list was typed.
    EXPECT_LT(moved.atoms[3].extKeys[0], moved.atoms[3].extKeys[1]);
    // The path needs "me" directly inside "users", so the tree below the other "me", entries 11
    // and 12, stays out, and so does folder 2 itself.
    EXPECT_EQ(marked(*store, moved.requiredPath), (std::vector<uint32_t>{3, 4, 5, 6, 13}));
}

}  // namespace
}  // namespace nuvra
