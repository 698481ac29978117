/*
 * Checks how one entry is matched against a query and how its relevance score is made up. A query
 * is parsed and turned into a plan for a given store; the plan, a scratch object and the options
 * then go to matchHot for a single atom, to evaluateClauses for the whole query, or to
 * scoreSimpleName for a list of ids. Stores are built in memory with fixed times, so scores can be
 * stated exactly. The last tests require the list version to agree with the general one and to
 * respect the kind option.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "index/IndexStore.h"
#include "search/AtomTest.h"

namespace nuvra {
namespace {

using test::FixtureEntry;
using namespace Relevance;

// A fixed time in seconds, so that ages and the recency part of a score are the same on each run.
constexpr uint32_t now = 1'800'000'000;
constexpr int64_t day = 86'400;

// Parsing gets the real clock while scoring uses the fixed now. The two do not clash because no
// query in these tests has a date term.
Query parse(const std::string& text) { return Query::parse(text, std::chrono::system_clock::now(), "/home/me"); }

const CancelCheck never = [] { return false; };

// Keeps one store and builds a new plan and scratch for each call, so that no state passes from
// one check to the next.
struct Probe {
    std::shared_ptr<IndexStore> store;

    // A linear search that skips the root at id 0 and returns the first entry with that name. A
    // missing name marks the test as failed and yields 0, which is still a valid id.
    uint32_t id(std::string_view name) const {
        for (int64_t k = 1; k < store->count(); ++k)
            if (store->nameBytes(static_cast<uint32_t>(k)) == name) return static_cast<uint32_t>(k);
        ADD_FAILURE() << "no entry " << name;
        return 0;
    }

    // The first atom of the query applied to the named entry.
    AtomMatch match(const std::string& query, std::string_view name, bool scoreNeeded = true, bool pinyin = true,
                    const CancelCheck& isCancelled = never) const {
        // The pinyin setting goes into both the plan and the options, and the two must agree.
        const SearchPlan plan = makePlan(parse(query), *store, pinyin);
        SearchScratch scratch(plan);
        SearchOptions options;
        options.pinyin = pinyin;
        return matchHot(plan.atoms[0], id(name), plan, options, *store, scratch, scoreNeeded, isCancelled);
    }

    // Empty means the entry does not match. A match carries its score under relevance and 0 under
    // other sort orders, so callers must test for a value and not for a number above zero.
    std::optional<int32_t> evaluate(const std::string& query, std::string_view name, SortKey sort = SortKey::relevance,
                                    bool pinyin = true) const {
        const SearchPlan plan = makePlan(parse(query), *store, pinyin);
        SearchScratch scratch(plan);
        SearchOptions options{.sort = sort, .kind = std::nullopt, .pinyin = pinyin};
        return evaluateClauses(plan, id(name), options, *store, now, scratch, sort == SortKey::relevance, never);
    }
};

Probe probe() {
    const int64_t old = now - 400 * day;  // no recency bonus
    // Ids follow the list from 1, which the parent numbers rely on: "src" is the eighth item,
    // "lib" the ninth, and "main.c" names 9 as its parent. Inserting an item before them means
    // renumbering these parents.
    return Probe{test::makeStore("/r", {
                                           {.parent = 0, .name = "report", .mtime = old},
                                           {.parent = 0, .name = "report-2024.pdf", .mtime = old},
                                           {.parent = 0, .name = "my_report", .mtime = old},
                                           {.parent = 0, .name = "unreported", .mtime = old},
                                           {.parent = 0, .name = "文档", .mtime = old},
                                           {.parent = 0, .name = "École.txt", .mtime = old},
                                           {.parent = 0, .name = "ab", .mtime = now},
                                           {.parent = 0, .name = "src", .directory = true},
                                           {.parent = 8, .name = "lib", .directory = true},
                                           {.parent = 9, .name = "main.c"},
                                           {.parent = 0, .name = "IMG_123.jpg"},
                                           {.parent = 0, .name = "img_1.jpg"},
                                           {.parent = 0, .name = std::string(28, 'a') + "!"},
                                           {.parent = 0, .name = "docs.pdf", .directory = true},
                                           {.parent = 0, .name = "big.bin", .sizeBytes = 5'000'000},
                                           {.parent = 0, .name = "bad-\xff-name"},
                                       })};
}

TEST(AtomTest, NameQualityGivesTheBonus) {
    const Probe p = probe();
    const struct {
        const char* name;
        int quality;
    } cases[] = {{"report", 4}, {"report-2024.pdf", 3}, {"my_report", 2}, {"unreported", 1}};
    // The four names step down through the qualities: the whole name (4), the start of the name
    // (3), the start of a word after "_" (2), and the middle of a word (1).
    for (const auto& c : cases) {
        const AtomMatch m = p.match("report", c.name);
        EXPECT_TRUE(m.matched) << c.name;
        EXPECT_EQ(m.bonus, qualityBonus(c.quality)) << c.name;
        // The matched length is that of the term, 6 bytes, whatever the length of the name.
        EXPECT_EQ(m.length, 6) << c.name;
    }
    // Fixes two absolute values. The loop compares against qualityBonus itself and would not
    // notice if the numbers changed.
    EXPECT_EQ(qualityBonus(4), 1000);
    EXPECT_EQ(qualityBonus(1), 400);
    // Without scoring only containment counts.
    const AtomMatch plain = p.match("report", "unreported", /*scoreNeeded=*/false);
    EXPECT_TRUE(plain.matched);
    EXPECT_EQ(plain.bonus, 0);
}

// The expected scores are built from the formula's own constants. In "a|b" on "ab", "a" starts the
// name (quality 3) and "b" lies inside it (quality 1). Their matched lengths add up to the whole
// name, so there is no length penalty, and the entry's time equals now, which earns the day bonus.
TEST(AtomTest, RelevancePrefersBetterMatchesAndShorterNames) {
    const Probe p = probe();
    const int64_t depth = 2;  // "/r" is one level deep
    // The exact name pays nothing for length, as term and name are both 6 bytes. "report-2024.pdf"
    // has 15 bytes and so pays for 15 - 6 = 9.
    const int64_t expected = qualityBonus(4) - depthPenalty * depth;
    EXPECT_EQ(p.evaluate("report", "report"), expected);
    // Nine extra bytes cost twice their count.
    EXPECT_EQ(p.evaluate("report", "report-2024.pdf"), qualityBonus(3) - extraLengthPenalty * 9 - depthPenalty * depth);
    // Quality and length pull the same way here: "my_report" has the better match and is also one
    // byte shorter.
    EXPECT_GT(*p.evaluate("report", "my_report"), *p.evaluate("report", "unreported"));
    // "a|b" on "ab": both hold, their bonuses average, the matched lengths add up.
    EXPECT_EQ(p.evaluate("a|b", "ab"), (qualityBonus(3) + qualityBonus(1)) / 2 + dayBonus - depthPenalty * depth);
    // A query without a name atom starts from the neutral base.
    EXPECT_EQ(p.evaluate("ext:pdf", "report-2024.pdf"), noBonusBase - depthPenalty * depth);
    // Other sort orders do not score.
    EXPECT_EQ(p.evaluate("report", "unreported", SortKey::name), 0);
}

// Pinyin matches by initials ("wd") or in full ("wendang"), and starting at a later syllable
// ("dang") earns the lower alternate bonus. With pinyin off, only the characters themselves match.
// Accents are kept: "é" finds "École" through its case-folded alternate name, but "ecole" does
// not, and "case:é" rejects the capital.
TEST(AtomTest, ChineseNamesMatchByPinyinAndAccentsByAlternateNames) {
    const Probe p = probe();
    const struct {
        const char* query;
        const char* name;
        bool pinyin;
        bool matched;
        int64_t bonus;
    } cases[] = {
        {"wd", "文档", true, true, pinyinPrefixBonus},
        {"wendang", "文档", true, true, pinyinPrefixBonus},
        {"dang", "文档", true, true, alternateBonus},
        {"wd", "文档", false, false, 0},
        {"dang", "文档", false, false, 0},
        {"文", "文档", false, true, qualityBonus(3)},
        {"é", "École.txt", true, true, alternateBonus},
        {"é", "École.txt", false, true, alternateBonus},
        {"case:é", "École.txt", true, false, 0},
        {"ecole", "École.txt", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " on " + c.name + (c.pinyin ? " (pinyin)" : ""));
        const AtomMatch m = p.match(c.query, c.name, true, c.pinyin);
        EXPECT_EQ(m.matched, c.matched);
        EXPECT_EQ(m.bonus, c.bonus);
        // Repeated without scoring: the shorter route may skip the bonus but must reach the same
        // verdict.
        EXPECT_EQ(p.match(c.query, c.name, false, c.pinyin).matched, c.matched);
    }
}

// Path terms act like a piece of the full path "/r/src/lib/main.c": "rc/lib/main" holds, while
// "src/main" fails because "lib" lies between. Wildcards ignore case and regular expressions do
// not. A pattern with a slash is tried against the path. The extension filter looks at the name
// alone, so the folder "docs.pdf" passes it.
TEST(AtomTest, FilterAtoms) {
    const Probe p = probe();
    const struct {
        const char* query;
        const char* name;
        bool holds;
    } cases[] = {
        {"path:src", "main.c", true},
        {"path:src", "src", true},
        {"path:lib", "report", false},
        {"path:src/lib", "main.c", true},
        {"path:src/li", "lib", true},
        {"path:rc/lib/main", "main.c", true},
        {"path:src/main", "main.c", false},
        {"path:/src", "src", true},
        {"path:x/lib", "lib", false},
        {"*.jpg", "IMG_123.jpg", true},
        {"*.JPG", "img_1.jpg", true},
        {"*/lib/*.c", "main.c", true},
        {"regex:^IMG_\\d+", "IMG_123.jpg", true},
        {"regex:^IMG_\\d+", "img_1.jpg", false},
        {"regex:\\d{3}", "IMG_123.jpg", true},
        {"regex:^/r/src/", "main.c", true},
        // Expressions read names as UTF-16, an ill-formed byte as U+FFFD.
        {"regex:^文档$", "文档", true},
        {"regex:^.cole\\.txt$", "École.txt", true},
        {"regex:^bad-\\x{FFFD}-name$", "bad-\xff-name", true},
        {"regex:^bad-.-name$", "bad-\xff-name", true},
        {"ext:pdf", "report-2024.pdf", true},
        {"ext:pdf", "docs.pdf", true},
        {"ext:pdf;jpg", "img_1.jpg", true},
        {"!ext:pdf", "docs.pdf", false},
        {"!ext:pdf", "src", true},
        {"kind:image", "img_1.jpg", true},
        {"!kind:folder", "src", false},
        {"!kind:folder", "report", true},
        {"file:", "src", false},
        {"folder:", "src", true},
        {"file:rep", "report", true},
        {"folder:rep", "report", false},
        {"folder:s", "src", true},
        {"size:>1mb", "big.bin", true},
        {"size:>1mb", "report", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " on " + c.name);
        // Each case runs under both kinds of sort order, since scoring must not change which
        // entries match.
        EXPECT_EQ(p.evaluate(c.query, c.name, SortKey::name).has_value(), c.holds);
        EXPECT_EQ(p.evaluate(c.query, c.name, SortKey::relevance).has_value(), c.holds);
    }
}

TEST(AtomTest, BuildPathJoinsNamesUnderTheRoot) {
    const Probe p = probe();
    std::string path;
    buildPath(p.id("main.c"), *p.store, "/r", path);
    EXPECT_EQ(path, "/r/src/lib/main.c");
    // The same string is passed again, so buildPath must replace what it held and not append to
    // it.
    buildPath(0, *p.store, "/r", path);
    EXPECT_EQ(path, "/r");
    auto slashRoot =
        test::makeStore("/", {{.parent = 0, .name = "Users", .directory = true}, {.parent = 1, .name = "me"}});
    // A root of "/" already ends in a slash, and a second one must not be added.
    buildPath(2, *slashRoot, "/", path);
    EXPECT_EQ(path, "/Users/me");
}

// Nested quantifiers backtrack exponentially on a long run of "a" that cannot end the match.
constexpr const char* pathologicalQuery = "regex:(a+)+b";

TEST(AtomTest, PathologicalRegexIsCutOffAndRejectsTheEntry) {
    const Probe p = probe();
    // The name has no "b", so the expression cannot match. The engine would have to try the many
    // ways of splitting 28 letters among the nested groups before it could say so.
    const std::string victim = std::string(28, 'a') + "!";
    const AtomMatch m = p.match(pathologicalQuery, victim);
    // Aborted tells an undecided match from a plain mismatch. For the query as a whole, both mean
    // that the entry is left out.
    EXPECT_TRUE(m.aborted);
    EXPECT_FALSE(m.matched);
    EXPECT_FALSE(p.evaluate(pathologicalQuery, victim).has_value());
    // The same matcher keeps working for the next entry.
    EXPECT_TRUE(p.evaluate("regex:a+b|report", "report").has_value());
}

TEST(AtomTest, CancellationStopsARegexAndMarksTheWorker) {
    const Probe p = probe();
    // Builds its own plan and scratch instead of using Probe, because the cancelled mark is read
    // from the scratch after the call.
    const SearchPlan plan = makePlan(parse(pathologicalQuery), *p.store, true);
    SearchScratch scratch(plan);
    std::atomic<int> calls{0};
    // Asks to stop on its first call and counts the calls, which proves that the check is
    // consulted while the expression runs.
    const CancelCheck cancelled = [&] {
        ++calls;
        return true;
    };
    const AtomMatch m = matchHot(plan.atoms[0], p.id(std::string(28, 'a') + "!"), plan, SearchOptions{}, *p.store,
                                 scratch, true, cancelled);
    EXPECT_TRUE(m.aborted);
    // The match reports aborted for a cut-off as well as for a cancellation; this mark on the
    // scratch records that the search was cancelled.
    EXPECT_TRUE(scratch.cancelled);
    EXPECT_GE(calls.load(), 1);
}

// A store with every adjustment of the relevance formula represented: hidden, noise and package
// contents, an application, folders, many depths, ages on both sides of each recency step, Chinese,
// accented and decomposed names, and case variants.
std::shared_ptr<IndexStore> rankingStore() {
    // Most ages come in pairs around a step, such as exactly 7 days and one second more, so a
    // wrong comparison at the edge shows. The first lies five days in the future, which makes the
    // age negative.
    const std::vector<int64_t> ages = {-5 * day, 0,        day,       day + 1,   7 * day,   7 * day + 1,
                                       30 * day, 31 * day, 365 * day, 366 * day, 4000 * day};
    const std::vector<std::string> names = {
        "report",
        "Report.txt",
        "REPORT-final.pdf",
        "my_report",
        "unreported",
        ".report",
        "Report.app",
        "node_modules",
        "文档",
        "报告 report.doc",
        "École.txt",
        "Cafe\u0301.txt",
        "café",
        "reporting",
        "re",
        "a",
        "aaaa",
        "readme.md",
        "wendang",
        "x报告y",
        "ÉCOLE",
    };
    // An entry's id is its position in this list plus one. Right after a push, entries.size() is
    // therefore the id of the entry just added, and the second push in each round uses it as its
    // parent.
    std::vector<FixtureEntry> entries;
    for (size_t k = 0; k < names.size(); ++k) {
        // Picks an id that already exists, or the root for 0. With k = 3 the list holds 6 entries,
        // and 15 % 6 = 3 selects the third. The empty case is handled apart because the remainder
        // by zero is undefined.
        const uint32_t parent = entries.empty() ? 0 : static_cast<uint32_t>((k * 5) % entries.size());
        const bool directory = k % 4 == 1 || names[k] == "node_modules" || names[k] == "Report.app";
        entries.push_back({.parent = parent,
                           .name = names[k],
                           .directory = directory,
                           .mtime = static_cast<int64_t>(now) - ages[k % ages.size()]});
        // A copy of each name one level further down, under a different age.
        entries.push_back({.parent = static_cast<uint32_t>(entries.size()),
                           .name = names[(k * 7) % names.size()],
                           .directory = false,
                           .mtime = static_cast<int64_t>(now) - ages[(k + 3) % ages.size()]});
    }
    // Dress some folders: entries under "node_modules" and "Report.app" inherit noise and inPackage.
    return test::makeStore("/home/me", entries);
}

TEST(AtomTest, SimplePathAgreesWithTheGeneralEvaluation) {
    auto store = rankingStore();
    // The texts cover plain, case-sensitive, Chinese, pinyin and accented terms, and also "ecole",
    // which must not reach the accented names.
    const char* queries[] = {"report", "rep", "re",      "a",           "wd", "dang", "wendang", "é",     "caf",
                             "café",   "txt", "case:Re", "case:REPORT", "文", "报告", "ecole",   "école", "e"};
    for (bool pinyin : {true, false}) {
        for (const char* text : queries) {
            SCOPED_TRACE(std::string(text) + (pinyin ? " (pinyin)" : ""));
            const SearchPlan plan = makePlan(parse(text), *store, pinyin);
            // scoreSimpleName takes a single atom, so the comparison makes sense only for queries
            // that parse to exactly one.
            ASSERT_EQ(plan.atoms.size(), 1u);
            const SearchOptions options{.sort = SortKey::relevance, .kind = std::nullopt, .pinyin = pinyin};
            // All ids except the root, in ascending order. The loop below visits them in the same
            // order.
            std::vector<uint32_t> all;
            for (int64_t id = 1; id < store->count(); ++id) all.push_back(static_cast<uint32_t>(id));

            SearchScratch fast(plan);
            ASSERT_FALSE(scoreSimpleName(plan.atoms[0], all.data(), static_cast<int64_t>(all.size()), plan, options,
                                         *store, now, fast, never));

            // A second scratch, so that neither evaluation can profit from what the other left
            // behind.
            SearchScratch general(plan);
            std::vector<Ranked> expected;
            for (uint32_t id : all)
                if (auto score = evaluateClauses(plan, id, options, *store, now, general, true, never))
                    expected.push_back({id, *score});
            // Compares ids, scores and order. The expected list follows ascending ids, so the fast
            // version must keep the order of its input and not sort by score.
            EXPECT_EQ(fast.ranked, expected);
        }
    }
}

TEST(AtomTest, SimplePathHonoursTheKindOption) {
    auto store = rankingStore();
    const SearchPlan plan = makePlan(parse("report"), *store, true);
    std::vector<uint32_t> all;
    for (int64_t id = 1; id < store->count(); ++id) all.push_back(static_cast<uint32_t>(id));
    // The sort order keeps its default; only the kind is restricted. The filter must be applied
    // inside scoreSimpleName, as nothing removes entries afterwards.
    const SearchOptions options{.kind = static_cast<uint8_t>(Kind::folder)};
    SearchScratch scratch(plan);
    scoreSimpleName(plan.atoms[0], all.data(), static_cast<int64_t>(all.size()), plan, options, *store, now, scratch,
                    never);
    // Without this check an empty result would pass the loop below untested. Folders such as
    // "Report.txt", the second name in the list, should be found.
    ASSERT_FALSE(scratch.ranked.empty());
    for (const Ranked& r : scratch.ranked) EXPECT_EQ(store->kind()[r.id], static_cast<uint8_t>(Kind::folder));
}

}  // namespace
}  // namespace nuvra
