#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "index/Pinyin.h"
#include "search/AtomTest.h"
#include "search/SearchCache.h"
#include "search/Searcher.h"

namespace nuvra {
namespace {

using test::FixtureEntry;

Query parse(const std::string& text) { return Query::parse(text, std::chrono::system_clock::now(), "/home/me"); }

const CancelCheck never = [] { return false; };

SearchOptions sortedBy(SortKey key, bool ascending = false) {
    return SearchOptions{.sort = key, .ascending = ascending, .kind = std::nullopt, .pinyin = true};
}

// makeStore with extra flag bits per entry (the user-area and package bits a scan inherits from home
// and package folders).
std::shared_ptr<IndexStore> storeWithFlags(const std::string& root, const std::vector<FixtureEntry>& entries,
                                           const std::vector<uint8_t>& extraFlags) {
    ScanOutput scan;
    std::vector<uint8_t> depth(entries.size() + 1, IndexStore::depthOf(root));
    for (size_t k = 0; k < entries.size(); ++k) {
        const FixtureEntry& e = entries[k];
        const uint32_t id = static_cast<uint32_t>(k + 1);
        const uint8_t flags = Classifier::flags(e.name, e.directory ? 1 : 0, 0, 0) | extraFlags[k];
        depth[id] = static_cast<uint8_t>(depth[e.parent] + 1);
        scan.columns.append({.parent = e.parent,
                             .sizeC = IndexStore::encodeSize(e.sizeBytes),
                             .mtime = IndexStore::clampTime(e.mtime),
                             .flags = flags,
                             .depth = depth[id],
                             .kind = Classifier::kind(e.name, flags)},
                            e.name);
    }
    return IndexStore::build(std::move(scan), test::fixtureConfig(root), true);
}

// A few thousand entries with names drawn from syllables, so that short needles match many entries
// and long ones few; some Chinese and accented names, a few deleted-looking noise folders.
std::shared_ptr<IndexStore> generatedStore(size_t count, uint32_t seed = 7) {
    static const char* syllables[] = {"re", "po", "rt",  "a", "ab", "cd", "tmp", "img", "_",  "文",
                                      "档", "é",  "IMG", "x", "qz", "1",  "22",  "-",   "my", "data"};
    static const char* extensions[] = {"", ".pdf", ".jpg", ".txt", ".c", ".PDF", ".zip", ".mp3"};
    std::mt19937 random(seed);
    std::vector<FixtureEntry> entries;
    std::vector<uint32_t> folders = {0};
    const int64_t base = 1'700'000'000;
    for (size_t k = 0; k < count; ++k) {
        std::string name;
        const int parts = 1 + static_cast<int>(random() % 4);
        for (int p = 0; p < parts; ++p) name += syllables[random() % std::size(syllables)];
        const bool directory = random() % 6 == 0;
        if (!directory) name += extensions[random() % std::size(extensions)];
        const uint32_t parent = folders[random() % folders.size()];
        entries.push_back({.parent = parent,
                           .name = name,
                           .directory = directory,
                           .sizeBytes = (random() % 5) * 1000,
                           .mtime = base + static_cast<int64_t>(random() % 50) * 3600});
        if (directory) folders.push_back(static_cast<uint32_t>(entries.size()));
    }
    return test::makeStore("/data", entries);
}

std::vector<uint32_t> idsOf(const std::vector<Ranked>& ranked) {
    std::vector<uint32_t> ids;
    for (const Ranked& r : ranked) ids.push_back(r.id);
    return ids;
}

std::vector<int32_t> scoresOf(const std::vector<Ranked>& ranked) {
    std::vector<int32_t> scores;
    for (const Ranked& r : ranked) scores.push_back(r.score);
    return scores;
}

// Every live entry that passes the plan's clauses, in result order.
std::vector<Ranked> rankEveryEntry(const SearchPlan& plan, const SearchOptions& options, const IndexStore& store) {
    SearchScratch scratch(plan);
    const uint32_t now = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::vector<Ranked> matches;
    for (int64_t id = 1; id < store.count(); ++id) {
        if (!store.isLive(static_cast<uint32_t>(id))) continue;
        if (options.kind && store.kind()[id] != *options.kind) continue;
        if (auto score = evaluateClauses(plan, static_cast<uint32_t>(id), options, store, now, scratch,
                                         options.sort == SortKey::relevance, never))
            matches.push_back({static_cast<uint32_t>(id), *score});
    }
    std::sort(matches.begin(), matches.end(),
              [&](const Ranked& a, const Ranked& b) { return better(a, b, options, store); });
    return matches;
}

// The result the chunked search must give, computed entry by entry.
std::vector<Ranked> bruteForce(const Query& query, const SearchOptions& options, const IndexStore& store) {
    return rankEveryEntry(makePlan(query, store, options.pinyin), options, store);
}

// The plan without its shortcuts: every regular expression runs on every name, without the test of
// its literal prefix, and every path atom walks the folders above the entry instead of reading a mask.
SearchPlan planWithoutShortcuts(const Query& query, const IndexStore& store, bool pinyin) {
    SearchPlan plan = makePlan(query, store, pinyin);
    for (HotAtom& atom : plan.atoms) {
        if (atom.tag == AtomTag::regex) {
            atom.length = 0;
            atom.everything = false;
        }
        if (atom.tag == AtomTag::path) atom.pathMask = nullptr;
    }
    plan.requiredPath = nullptr;
    return plan;
}

// The answer of the general path: each entry tested by the plan without shortcuts.
std::vector<Ranked> oneByOne(const Query& query, const SearchOptions& options, const IndexStore& store) {
    return rankEveryEntry(planWithoutShortcuts(query, store, options.pinyin), options, store);
}

// Compares the searcher's whole answer, order and scores included, with the general path's, for every
// text under each searcher and set of options.
void expectAnswersOfTheGeneralPath(const std::vector<std::string>& texts, const std::string& home,
                                   const std::shared_ptr<IndexStore>& store, bool expectSomeMatch = true) {
    const SearchOptions optionSets[] = {
        sortedBy(SortKey::relevance),
        sortedBy(SortKey::name, true),
        SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true},
    };
    // One chunk on one worker, and chunks of 37 entries on three.
    const Searcher searchers[] = {Searcher(), Searcher(SearchTuning{.minChunkEntries = 37, .workers = 3})};
    for (const std::string& text : texts) {
        const Query query = Query::parse(text, std::chrono::system_clock::now(), home);
        int64_t matched = 0;
        for (const SearchOptions& options : optionSets) {
            const std::vector<Ranked> expected = oneByOne(query, options, *store);
            matched += static_cast<int64_t>(expected.size());
            for (const Searcher& searcher : searchers) {
                SCOPED_TRACE(text + " sort " + std::to_string(static_cast<int>(options.sort)) + " kind " +
                             std::to_string(options.kind.value_or(0)) + " chunk " +
                             std::to_string(searcher.tuning().minChunkEntries));
                auto result = searcher.search(query, options, store, nullptr, never);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->total, static_cast<int64_t>(expected.size()));
                EXPECT_EQ(result->items, idsOf(expected));
                if (options.sort == SortKey::relevance) {
                    EXPECT_EQ(result->scores, scoresOf(expected));
                }
            }
        }
        if (expectSomeMatch) {
            EXPECT_GT(matched, 0) << text;
        }
    }
}

// Chunks of 64 entries and a small head: a few thousand entries drive the head-only assembly.
SearchTuning headOnlyTuning(int64_t workers, int64_t fullSortLimit, int64_t topCount) {
    return SearchTuning{.minChunkEntries = 64,
                        .workers = workers,
                        .fullSortLimit = fullSortLimit,
                        .topCount = topCount,
                        .chunkTopThreshold = 5};
}

TEST(Searcher, StoreWithOnlyTheRootFindsNothing) {
    auto store = test::makeStore("/r", {});
    for (const char* text : {"a", "!tmp", "ext:pdf", "*"}) {
        auto result = Searcher().search(parse(text), SearchOptions{}, store, nullptr, never);
        ASSERT_NE(result, nullptr) << text;
        EXPECT_EQ(result->total, 0);
        EXPECT_TRUE(result->items.empty());
    }
}

TEST(Searcher, ChunkingAndWorkersNeverChangeTheResult) {
    auto store = generatedStore(3000);
    const Searcher searchers[] = {
        Searcher(),
        Searcher(SearchTuning{.minChunkEntries = 100, .workers = 1}),
        Searcher(SearchTuning{.minChunkEntries = 37, .workers = 3}),
    };
    const char* queries[] = {"re",
                             "report",
                             "a",
                             "!tmp",
                             "*.pdf",
                             "ext:pdf",
                             "kind:image",
                             "re|po",
                             "ab cd",
                             "file: tmp",
                             "folder:",
                             "regex:^IMG",
                             "wd",
                             "文",
                             "é",
                             "case:IMG",
                             "re !a",
                             "size:>2kb",
                             "*a*",
                             "x|qz|22",
                             "ext:pdf;jpg rt",
                             "!kind:folder my",
                             "!a",
                             "!é",
                             "!文",
                             "path:re/",
                             "path:a/po",
                             "path:data/re"};
    const SearchOptions optionSets[] = {
        sortedBy(SortKey::relevance),
        sortedBy(SortKey::name, true),
        sortedBy(SortKey::modified),
        sortedBy(SortKey::size, true),
        SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true},
        SearchOptions{.sort = SortKey::name, .ascending = false, .kind = uint8_t{1}, .pinyin = false},
    };
    for (const char* text : queries) {
        const Query query = parse(text);
        for (const SearchOptions& options : optionSets) {
            SCOPED_TRACE(std::string(text) + " sort " + std::to_string(static_cast<int>(options.sort)));
            const std::vector<Ranked> expected = bruteForce(query, options, *store);
            for (const Searcher& searcher : searchers) {
                auto result = searcher.search(query, options, store, nullptr, never);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->total, static_cast<int64_t>(expected.size()));
                EXPECT_EQ(result->sortedCount, result->total);
                EXPECT_EQ(result->items, idsOf(expected));
                if (options.sort == SortKey::relevance)
                    EXPECT_EQ(result->scores, scoresOf(expected));
                else
                    EXPECT_TRUE(result->scores.empty());
                EXPECT_FALSE(result->isNarrowed);
                EXPECT_FALSE(result->cutShort);
            }
        }
    }
}

// "regex:^" and the other expressions that match every name, and a pattern of stars alone, are
// answered without the matcher; the answers must be those of an expression the matcher runs on that
// also matches every name ("x*").
TEST(Searcher, ExpressionsThatMatchEveryNameAnswerAsTheMatcherWould) {
    auto store = generatedStore(3000);
    for (const char* everything : {"^", ".*", "^.*", ".*?", "^.*+"})
        EXPECT_TRUE(QueryRegex::compile(everything)->matchesEverything()) << everything;
    for (const char* pattern : {"x*", "^I", ".", "^$", "$", ".*a", "\\^", "^(.*)"})
        EXPECT_FALSE(QueryRegex::compile(pattern)->matchesEverything()) << pattern;
    EXPECT_TRUE(QueryRegex::matchesEverything(""));

    struct Case {
        std::string fast, matched;
    };
    const Case cases[] = {
        {.fast = "regex:^", .matched = "regex:x*"},
        {.fast = "regex:.*", .matched = "regex:x*"},
        {.fast = "regex:^.*", .matched = "regex:x*"},
        {.fast = "regex:^ re", .matched = "regex:x* re"},
        {.fast = "regex:^|po", .matched = "regex:x*|po"},
        {.fast = "!regex:^", .matched = "!regex:x*"},
        {.fast = "!regex:^|img", .matched = "!regex:x*|img"},
        {.fast = "regex:^ kind:image", .matched = "regex:x* kind:image"},
        {.fast = "regex:^ !a", .matched = "regex:x* !a"},
        {.fast = "regex:^ regex:.*", .matched = "regex:x* regex:x*"},
        {.fast = "*", .matched = "regex:x*"},
        {.fast = "**", .matched = "regex:x*"},
        {.fast = "* re", .matched = "regex:x* re"},
        {.fast = "*|po", .matched = "regex:x*|po"},
        {.fast = "!*", .matched = "!regex:x*"},
    };
    const SearchOptions optionSets[] = {
        sortedBy(SortKey::relevance),
        sortedBy(SortKey::name, true),
        sortedBy(SortKey::modified),
        SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true},
    };
    // Small chunks and three workers, so that the ranking of the whole store spans many chunks; and a
    // small head, so that the whole store is listed and graded against a floor.
    const Searcher searchers[] = {Searcher(SearchTuning{.minChunkEntries = 37, .workers = 3}),
                                  Searcher(headOnlyTuning(/*workers=*/2, /*fullSortLimit=*/50, /*topCount=*/40))};
    for (const Case& c : cases) {
        for (const SearchOptions& options : optionSets) {
            for (const Searcher& searcher : searchers) {
                SCOPED_TRACE(c.fast + " sort " + std::to_string(static_cast<int>(options.sort)) + " limit " +
                             std::to_string(searcher.tuning().fullSortLimit));
                auto fast = searcher.search(parse(c.fast), options, store, nullptr, never);
                auto matched = searcher.search(parse(c.matched), options, store, nullptr, never);
                ASSERT_NE(fast, nullptr);
                ASSERT_NE(matched, nullptr);
                EXPECT_EQ(fast->total, matched->total);
                EXPECT_EQ(fast->items, matched->items);
                EXPECT_EQ(fast->scores, matched->scores);
            }
        }
    }
}

// Names that an expression's literal prefix could get wrong: cases, composed and decomposed accents,
// ideographs, a four-byte character, names that are not UTF-8 (read as U+FFFD by the matcher) beside
// one that holds U+FFFD itself, pattern metacharacters, a line break, and deleted entries.
std::shared_ptr<IndexStore> prefixTrapStore() {
    const char* names[] = {"IMG_0001.jpg",
                           "img_0002.jpg",
                           "IMG",
                           "IM",
                           "xIMG_3.png",
                           "IMGX_12",
                           "été.txt",
                           "Été.txt",
                           "e\u0301te\u0301.txt",
                           "文档1.doc",
                           "文件",
                           "😀smile.png",
                           "\u212Aelvin",
                           "kelvin",
                           "\xFFxyz",
                           "\xEF\xBF\xBDxyz",
                           "\xC3(x)",
                           "a.b",
                           "a+b",
                           "(x)",
                           "^caret",
                           "$dollar",
                           "a|b",
                           "b",
                           "ab",
                           "abbb",
                           "x\nIMG_9"};
    std::vector<FixtureEntry> entries;
    for (const char* name : names) entries.push_back({.parent = 0, .name = name});
    const uint32_t folder = static_cast<uint32_t>(entries.size()) + 1;
    entries.push_back({.parent = 0, .name = "IMG_folder", .directory = true});
    entries.push_back({.parent = folder, .name = "IMG_inside.jpg"});
    entries.push_back({.parent = folder, .name = "IMG_deleted.jpg"});
    entries.push_back({.parent = 0, .name = "été_deleted"});
    auto store = test::makeStore("/data", entries);
    for (uint32_t id : {folder + 2, folder + 3}) store->remove(id);
    return store;
}

// An anchored expression lists only the names that start with its literal prefix, and the matcher
// runs on those alone; the answers must be those of the matcher run on every name.
TEST(Searcher, ExpressionsWithALiteralPrefixAnswerAsTheMatcherOnEveryName) {
    expectAnswersOfTheGeneralPath({"regex:^IMG",
                                   "regex:^IMG_\\d+",
                                   "regex:^IMG_[0-9]+",
                                   "regex:^IM",
                                   "regex:^I",
                                   "regex:^IM$",
                                   "regex:^é",
                                   "regex:^été",
                                   "regex:^É",
                                   "regex:^e\u0301",
                                   "regex:^文",
                                   "regex:^文档\\d",
                                   "regex:^😀+",
                                   "regex:^\xEF\xBF\xBDxyz",
                                   "regex:^\xEF\xBF\xBD",
                                   "regex:\"^a|b\"",
                                   "regex:^a|b",
                                   "regex:^a\\.b",
                                   "regex:^a\\+b",
                                   "regex:^\\(x",
                                   "regex:^\\^caret",
                                   "regex:^\\$dollar",
                                   "regex:(?i)^img",
                                   "regex:^(?i)img",
                                   "regex:^IM(?i)g",
                                   "regex:^(?=IMG)",
                                   "regex:^IMG(?!_)",
                                   "regex:^ab+",
                                   "regex:^ab*",
                                   "regex:^ab?",
                                   "regex:^ab{2}",
                                   "regex:(?i)^k",
                                   "regex:^k",
                                   "regex:^IMG kind:image",
                                   "regex:^IMG jpg",
                                   "regex:^IMG_ regex:\\d",
                                   "!regex:^IMG",
                                   "regex:^IMG|regex:^é",
                                   "regex:^/data/IMG"},
                                  "/data", prefixTrapStore());
    expectAnswersOfTheGeneralPath(
        {"regex:^IMG", "regex:^re", "regex:^é", "regex:^文", "regex:^a|b", "regex:^re\\d*po", "regex:^x re"}, "/data",
        generatedStore(3000, 19));
}

// A worker walking up from each entry keeps the answer for the folder above the last one; it must be
// the answer a fresh test of the whole path gives, whatever order the entries come in.
TEST(Searcher, PathAtomsKeepingTheFolderAboveAnswerAsAFreshTest) {
    auto store = generatedStore(3000, 11);
    const uint32_t now = 1'700'000'000;
    const SearchOptions options = sortedBy(SortKey::name);
    for (const char* text : {"path:re", "path:a/", "path:re/po", "path:/re", "path:tmp/a", "path:data/a", "path:x/"}) {
        SCOPED_TRACE(text);
        const SearchPlan plan = planWithoutShortcuts(parse(text), *store, true);
        SearchScratch kept(plan);
        int64_t held = 0;
        // Forwards, as the searcher goes, then backwards, so that the kept folder is often wrong.
        for (int pass = 0; pass < 2; ++pass)
            for (int64_t k = 1; k < store->count(); ++k) {
                const uint32_t id = static_cast<uint32_t>(pass == 0 ? k : store->count() - k);
                SearchScratch fresh(plan);
                const bool expected = evaluateClauses(plan, id, options, *store, now, fresh, false, never).has_value();
                ASSERT_EQ(evaluateClauses(plan, id, options, *store, now, kept, false, never).has_value(), expected)
                    << "entry " << id;
                held += expected;
            }
        EXPECT_GT(held, 0);
    }
}

// Where nothing else lists the candidates, a path atom is answered by a mask made in one pass over the
// index; its answers must be those of each entry walking up through its folders. Home is under the
// root once and outside it once, so that "~" loses the root's components or keeps them; some folders
// and files are deleted, and the children of a deleted folder stay.
TEST(Searcher, PathMasksAnswerAsTheWalkUpFromEachEntry) {
    auto store = generatedStore(3000, 23);
    for (uint32_t id = 5; id < 3000; id += 97) store->remove(id);
    const std::vector<std::string> texts = {"path:re",
                                            "path:RE",
                                            "path:re/po",
                                            "path:/re",
                                            "path:tmp/a",
                                            "path:data/a",
                                            "path:re//a",
                                            "path:文",
                                            "path:é",
                                            "path:a/",
                                            "/data/re",
                                            "/data/re/a",
                                            "~/re",
                                            "~/re/",
                                            "~",
                                            "~re",
                                            "path:re kind:image",
                                            "path:re path:po",
                                            "path:re|path:po",
                                            "path:re tmp",
                                            "!path:re",
                                            "path:re ext:pdf"};
    expectAnswersOfTheGeneralPath(texts, "/data", store);
    expectAnswersOfTheGeneralPath({"~/re", "~/data/re", "~", "path:me/re"}, "/home/me", store,
                                  /*expectSomeMatch=*/false);
}

// A pattern whose last star is followed by a literal run lists the names that end with the run; the
// answers must be those of the pattern matched against every name.
TEST(Searcher, PatternsEndingInALiteralAnswerAsTheMatcherOnEveryName) {
    auto store = prefixTrapStore();
    expectAnswersOfTheGeneralPath({"*.jpg", "*.JPG", "*G", "*g", "img*.jpg", "*_0*.jpg", "*.", "*b", "*xyz", "*é.txt",
                                   "*文件", "*\xEF\xBF\xBDxyz", "*?xyz", "*.?pg", "*_9", "*.jpg kind:image"},
                                  "/data", store, /*expectSomeMatch=*/false);
    expectAnswersOfTheGeneralPath({"*.pdf", "*.PDF", "*a", "*re.c", "*po*.jpg", "*.mp3 re"}, "/data",
                                  generatedStore(3000, 31));
}

// A kind or folder that passes few entries lists the candidates instead of a one-letter needle; the
// answers must stay those of the needle's.
TEST(Searcher, SelectivePreFiltersAnswerAsTheOneLetterDriver) {
    auto store = generatedStore(3000, 29);
    for (uint32_t id = 7; id < 3000; id += 89) store->remove(id);
    const SearchOptions optionSets[] = {sortedBy(SortKey::relevance), sortedBy(SortKey::size)};
    for (const char* text :
         {"kind:image a", "folder: a", "kind:image 文", "kind:image a|x", "\"path:re/\" a", "file: a"}) {
        const Query query = parse(text);
        for (const SearchOptions& options : optionSets) {
            SCOPED_TRACE(std::string(text) + " sort " + std::to_string(static_cast<int>(options.sort)));
            const std::vector<Ranked> expected = bruteForce(query, options, *store);
            EXPECT_FALSE(expected.empty());
            auto result = Searcher(SearchTuning{.minChunkEntries = 37, .workers = 3})
                              .search(query, options, store, nullptr, never);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->items, idsOf(expected));
            EXPECT_EQ(result->scores, options.sort == SortKey::relevance ? scoresOf(expected) : std::vector<int32_t>{});
        }
    }
}

// Pinyin keys come from the composed name, as the index stored them: a compatibility ideograph
// (U+F914, composed to U+6A02) is found by the reading of the character it composes to.
TEST(Searcher, PinyinFindsNamesByTheirComposedReading) {
    auto store = test::makeStore("/r", {{.parent = 0, .name = "\xEF\xA4\x94.txt"}, {.parent = 0, .name = "notes.txt"}});
    const std::string reading(Pinyin::shared().reading(U'\u6A02'));
    ASSERT_FALSE(reading.empty());
    auto result = Searcher().search(parse(reading), sortedBy(SortKey::relevance), store, nullptr, never);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->items, std::vector<uint32_t>{1});
}

TEST(Searcher, NegatedOnlyQueryTestsEveryEntry) {
    auto store = generatedStore(2000);
    auto result = Searcher().search(parse("!tmp"), SearchOptions{}, store, nullptr, never);
    ASSERT_NE(result, nullptr);
    int64_t lacking = 0;
    for (int64_t id = 1; id < store->count(); ++id)
        if (store->nameBytes(static_cast<uint32_t>(id)).find("tmp") == std::string_view::npos) ++lacking;
    EXPECT_EQ(result->total, lacking);
    EXPECT_GT(lacking, 0);
}

TEST(Searcher, VeryLargeResultsSortOnlyTheirHead) {
    auto store = generatedStore(3000, 11);
    const Query query = parse("a");
    const SearchOptions options = sortedBy(SortKey::relevance);
    const std::vector<Ranked> all = bruteForce(query, options, *store);
    ASSERT_GT(all.size(), 400u);
    const SearchTuning tuning{
        .minChunkEntries = 64, .workers = 2, .fullSortLimit = 300, .topCount = 25, .chunkTopThreshold = 10};
    auto result = Searcher(tuning).search(query, options, store, nullptr, never);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->total, static_cast<int64_t>(all.size()));
    EXPECT_EQ(result->sortedCount, 25);
    ASSERT_EQ(result->items.size(), all.size());
    const std::vector<Ranked> head(all.begin(), all.begin() + 25);
    EXPECT_EQ(std::vector<uint32_t>(result->items.begin(), result->items.begin() + 25), idsOf(head));
    EXPECT_EQ(result->scores, scoresOf(head));
    std::vector<uint32_t> rest(result->items.begin() + 25, result->items.end());
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    std::vector<uint32_t> everything = result->items;
    std::sort(everything.begin(), everything.end());
    std::vector<uint32_t> expectedIds = idsOf(all);
    std::sort(expectedIds.begin(), expectedIds.end());
    EXPECT_EQ(everything, expectedIds);

    // At exactly the limit everything is still sorted.
    SearchTuning atLimit = tuning;
    atLimit.fullSortLimit = static_cast<int64_t>(all.size());
    auto full = Searcher(atLimit).search(query, options, store, nullptr, never);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->sortedCount, full->total);
    EXPECT_EQ(full->items, idsOf(all));
}

// Chunks that keep only their top select it from all their matches: the head must be the brute-force
// head with one worker and with two, also where every entry of a chunk matches (a negated word absent
// everywhere, the empty needle of "folder:") and where the cut falls inside a run of equal scores.
TEST(Searcher, ChunkTopsSelectTheSameHeadAsAFullSort) {
    auto store = generatedStore(3000, 13);
    const SearchOptions optionSets[] = {sortedBy(SortKey::relevance), sortedBy(SortKey::name, true),
                                        sortedBy(SortKey::size)};
    bool cutInsideATie = false;
    for (const char* text : {"a", "!zzzz", "folder:", "re", "!tmp"}) {
        for (const SearchOptions& options : optionSets) {
            const Query query = parse(text);
            const std::vector<Ranked> all = bruteForce(query, options, *store);
            for (int64_t topCount : {1, 7, 40}) {
                ASSERT_GT(all.size(), static_cast<size_t>(topCount));
                if (options.sort == SortKey::relevance && all[topCount - 1].score == all[topCount].score)
                    cutInsideATie = true;
                for (int64_t workers : {1, 2}) {
                    SCOPED_TRACE(std::string(text) + " top " + std::to_string(topCount) + " workers " +
                                 std::to_string(workers) + " sort " + std::to_string(static_cast<int>(options.sort)));
                    auto result = Searcher(headOnlyTuning(workers, /*fullSortLimit=*/50, topCount))
                                      .search(query, options, store, nullptr, never);
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(result->total, static_cast<int64_t>(all.size()));
                    EXPECT_EQ(result->sortedCount, topCount);
                    const std::vector<Ranked> head(all.begin(), all.begin() + topCount);
                    ASSERT_EQ(result->items.size(), all.size());
                    EXPECT_EQ(std::vector<uint32_t>(result->items.begin(), result->items.begin() + topCount),
                              idsOf(head));
                    if (options.sort == SortKey::relevance) {
                        EXPECT_EQ(result->scores, scoresOf(head));
                    }
                }
            }
        }
    }
    EXPECT_TRUE(cutInsideATie);
}

// A one-word search, or a negated word, with more matches than one full sort grades against a floor:
// only the entries that may still reach the head get an exact score. The head, every match and the
// counts must stay those of a full sort, with one worker and with two, where a run of equal scores
// straddles the cut, where every entry of a chunk matches, where only an alternate (pinyin) name
// matches or fails to, and around deleted entries.
// Prefixes, names holding the needle further on, names matched only through their pinyin reading,
// long runs of equal scores, folders and deleted entries, over chunks of 64.
std::shared_ptr<IndexStore> floorFixture() {
    std::vector<FixtureEntry> entries;
    char digits[8];
    const auto numbered = [&](const char* stem, int count, int64_t mtime) {
        for (int k = 0; k < count; ++k) {
            std::snprintf(digits, sizeof digits, "%03d", k);
            entries.push_back({.parent = 0, .name = std::string(stem) + digits, .mtime = mtime});
        }
    };
    numbered("zz", 70, 1'700'000'000);
    numbered("data_a", 120, 1'700'000'000);  // one score for all: ties wherever the cut falls among them
    numbered("banana", 150, 1'600'000'000);  // more than a chunk of 64 in a row, every one a match
    for (size_t k = entries.size() - 150; k < entries.size(); k += 3) entries[k].directory = true;
    numbered("文档", 60, 1'700'000'000);   // "wendang": "a" only through the pinyin reading
    numbered("Alpha", 40, 1'700'000'000);  // prefixes, the best of all
    numbered("zz_", 70, 1'700'000'000);
    numbered("xa", 90, 1'650'000'000);
    auto store = test::makeStore("/data", entries);
    for (uint32_t id : {75u, 200u, 250u, 345u, 420u}) store->remove(id);
    return store;
}

const SearchOptions floorOptions[] = {
    sortedBy(SortKey::relevance),
    SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{1}, .pinyin = true},
    SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = std::nullopt, .pinyin = false},
};

TEST(Searcher, HeadsGradedAgainstAFloorEqualAFullSort) {
    auto store = floorFixture();
    bool cutInsideATie = false;
    for (const char* text : {"a", "an", "wen", "!a", "!wen", "!zz", "!Alpha"}) {
        for (const SearchOptions& option : floorOptions) {
            const Query query = parse(text);
            const std::vector<Ranked> all = bruteForce(query, option, *store);
            for (int64_t topCount : {1, 7, 40, 130, 1000}) {
                const size_t top = static_cast<size_t>(topCount);
                if (top < all.size() && all[top - 1].score == all[top].score) cutInsideATie = true;
                for (int64_t workers : {1, 2}) {
                    SCOPED_TRACE(std::string(text) + " top " + std::to_string(topCount) + " workers " +
                                 std::to_string(workers) + " kind " + std::to_string(option.kind.value_or(0)) +
                                 " pinyin " + std::to_string(option.pinyin));
                    auto result = Searcher(headOnlyTuning(workers, /*fullSortLimit=*/20, topCount))
                                      .search(query, option, store, nullptr, never);
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(result->total, static_cast<int64_t>(all.size()));
                    const size_t head =
                        all.size() > 20 ? std::min(all.size(), static_cast<size_t>(topCount)) : all.size();
                    EXPECT_EQ(result->sortedCount, static_cast<int64_t>(head));
                    ASSERT_EQ(result->items.size(), all.size());
                    const std::vector<Ranked> expectedHead(all.begin(), all.begin() + static_cast<ptrdiff_t>(head));
                    EXPECT_EQ(std::vector<uint32_t>(result->items.begin(), result->items.begin() + head),
                              idsOf(expectedHead));
                    EXPECT_EQ(result->scores, scoresOf(expectedHead));
                    std::vector<uint32_t> rest(result->items.begin() + static_cast<ptrdiff_t>(head),
                                               result->items.end());
                    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
                    std::vector<uint32_t> everything = result->items, expected = idsOf(all);
                    std::sort(everything.begin(), everything.end());
                    std::sort(expected.begin(), expected.end());
                    EXPECT_EQ(everything, expected);
                }
            }
        }
    }
    EXPECT_TRUE(cutInsideATie);
}

// Wanting only the head changes how a one-word search finds it, never what it finds: the prefixes
// alone, the names holding the needle further on or matched by their pinyin only when the head may
// take them. Any other query still gives its whole result.
TEST(Searcher, ATopOnlySearchGivesTheHeadOfTheFullResult) {
    const std::shared_ptr<IndexStore> stores[] = {floorFixture(), generatedStore(13000, 17)};
    for (const auto& store : stores) {
        for (const char* text : {"a", "an", "wen", "zz", "Al", "文", "dat", "a zz", "!a"}) {
            for (const SearchOptions& option : floorOptions) {
                const Query query = parse(text);
                const std::vector<Ranked> all = bruteForce(query, option, *store);
                const bool oneWord = query.clauses.size() == 1 && text[0] != '!';
                for (int64_t topCount : {1, 7, 40, 130, 1000}) {
                    for (int64_t workers : {1, 2}) {
                        SCOPED_TRACE(std::string(text) + " top " + std::to_string(topCount) + " workers " +
                                     std::to_string(workers) + " kind " + std::to_string(option.kind.value_or(0)) +
                                     " pinyin " + std::to_string(option.pinyin) + " entries " +
                                     std::to_string(store->count()));
                        SearchTuning tuning = headOnlyTuning(workers, /*fullSortLimit=*/20, topCount);
                        tuning.topOnly = true;
                        auto result = Searcher(tuning).search(query, option, store, nullptr, never);
                        ASSERT_NE(result, nullptr);
                        EXPECT_EQ(result->topOnly, oneWord);
                        if (!oneWord) {
                            EXPECT_EQ(result->total, static_cast<int64_t>(all.size()));
                            continue;
                        }
                        const size_t head = std::min(all.size(), static_cast<size_t>(topCount));
                        const std::vector<Ranked> expected(all.begin(), all.begin() + static_cast<ptrdiff_t>(head));
                        EXPECT_EQ(result->items, idsOf(expected));
                        EXPECT_EQ(result->scores, scoresOf(expected));
                        EXPECT_EQ(result->sortedCount, static_cast<int64_t>(head));
                        EXPECT_EQ(result->total, static_cast<int64_t>(head));
                        // Its items are not every match, so a longer word is searched afresh.
                        EXPECT_FALSE(Searcher::canNarrow(parse(std::string(text) + "a"), option, *store, *result));
                    }
                }
            }
        }
    }
}

// Blocks of 4,096 entries: a one-letter needle in most names is listed name by name from the second
// block of a chunk on, one in few names by the arena scan. Both must list what the brute force finds,
// and the head graded against the floor must stay that of a full sort.
TEST(Searcher, DenseAndSparseLettersListTheSameMatchesAsBruteForce) {
    auto store = generatedStore(13000, 17);
    const SearchOptions options = sortedBy(SortKey::relevance);
    for (const char* text : {".", "a", "q", "!.", "!a"}) {
        const Query query = parse(text);
        const std::vector<Ranked> all = bruteForce(query, options, *store);
        ASSERT_GT(all.size(), 100u) << text;
        for (int64_t workers : {1, 2}) {
            SCOPED_TRACE(std::string(text) + " workers " + std::to_string(workers));
            const SearchTuning tuning{.minChunkEntries = 9000,
                                      .workers = workers,
                                      .fullSortLimit = 100,
                                      .topCount = 60,
                                      .chunkTopThreshold = 5};
            auto result = Searcher(tuning).search(query, options, store, nullptr, never);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->total, static_cast<int64_t>(all.size()));
            ASSERT_EQ(result->sortedCount, 60);
            const std::vector<Ranked> head(all.begin(), all.begin() + 60);
            EXPECT_EQ(std::vector<uint32_t>(result->items.begin(), result->items.begin() + 60), idsOf(head));
            EXPECT_EQ(result->scores, scoresOf(head));
            std::vector<uint32_t> rest(result->items.begin() + 60, result->items.end()), expected = idsOf(all);
            EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
            std::sort(expected.begin(), expected.end());
            std::vector<uint32_t> everything = result->items;
            std::sort(everything.begin(), everything.end());
            EXPECT_EQ(everything, expected);
        }
    }
}

TEST(Searcher, NarrowingEqualsAFreshSearch) {
    auto store = generatedStore(3000, 5);
    const SearchTuning small{
        .minChunkEntries = 50, .workers = 2, .fullSortLimit = 300, .topCount = 20, .chunkTopThreshold = 10};
    // Chunks of 50 previous items, the first led by the previous head in score order.
    const SearchTuning headFirst{
        .minChunkEntries = 50, .workers = 2, .fullSortLimit = 100, .topCount = 40, .chunkTopThreshold = 5};
    const struct {
        std::vector<const char*> typed;
        SearchOptions options;
        SearchTuning tuning;
    } cases[] = {
        {.typed = {"r", "re", "rep", "repo", "repo pdf"}, .options = sortedBy(SortKey::relevance), .tuning = {}},
        {.typed = {"a", "ab", "ab x"}, .options = sortedBy(SortKey::relevance), .tuning = small},
        {.typed = {"re", "rep", "repo"}, .options = sortedBy(SortKey::relevance), .tuning = small},
        {.typed = {"a", "ab !x"}, .options = sortedBy(SortKey::relevance), .tuning = headFirst},
        {.typed = {"a", "ab", "abc"}, .options = sortedBy(SortKey::name, true), .tuning = small},
        {.typed = {"i", "im", "img", "img !re"}, .options = sortedBy(SortKey::modified), .tuning = {}},
        {.typed = {"文", "文档"}, .options = sortedBy(SortKey::relevance), .tuning = {}},
    };
    for (const auto& c : cases) {
        const Searcher searcher(c.tuning);
        std::shared_ptr<const SearchResult> previous;
        for (const char* text : c.typed) {
            SCOPED_TRACE(text);
            auto narrowed = searcher.search(parse(text), c.options, store, previous.get(), never);
            auto fresh = searcher.search(parse(text), c.options, store, nullptr, never);
            ASSERT_NE(narrowed, nullptr);
            ASSERT_NE(fresh, nullptr);
            EXPECT_EQ(narrowed->isNarrowed, previous != nullptr);
            EXPECT_EQ(narrowed->total, fresh->total);
            EXPECT_EQ(narrowed->sortedCount, fresh->sortedCount);
            EXPECT_EQ(narrowed->items, fresh->items);
            EXPECT_EQ(narrowed->scores, fresh->scores);
            previous = narrowed;
        }
    }
}

// A narrowed chunk that keeps only its top meets the previous result's order, not ascending ids: where
// the cut falls inside a run of equal scores, the smallest ids must still be the ones kept. Names
// "k_axNNN" grade "a" above "x", "ka_xNNN" the reverse, so "a x" ties them; "a" alone put every
// "k_ax" first, and the second chunk holds the last of them before the first, smaller, "ka_x" ids.
TEST(Searcher, NarrowedChunkTopsKeepTheSmallestIdsOfATie) {
    std::vector<FixtureEntry> entries;
    char digits[8];
    for (int k = 0; k < 90; ++k)
        for (const char* stem : {"kaxk", "ka_x", "k_ax"}) {
            std::snprintf(digits, sizeof digits, "%03d", k);
            entries.push_back({.parent = 0, .name = std::string(stem) + digits, .mtime = 1'700'000'000});
        }
    auto store = test::makeStore("/data", entries);
    const SearchOptions options = sortedBy(SortKey::relevance);
    auto previous = Searcher().search(parse("a"), options, store, nullptr, never);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(previous->sortedCount, 270);
    const Searcher small(SearchTuning{
        .minChunkEntries = 50, .workers = 1, .fullSortLimit = 100, .topCount = 35, .chunkTopThreshold = 5});
    auto narrowed = small.search(parse("a x"), options, store, previous.get(), never);
    auto fresh = small.search(parse("a x"), options, store, nullptr, never);
    ASSERT_NE(narrowed, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(narrowed->isNarrowed);
    EXPECT_EQ(narrowed->sortedCount, 35);
    EXPECT_EQ(narrowed->items, fresh->items);
    EXPECT_EQ(narrowed->scores, fresh->scores);
    EXPECT_EQ(narrowed->scores.front(), narrowed->scores.back());
}

TEST(Searcher, NarrowsOnlyWhenThePreviousMatchesContainTheNewOnes) {
    auto store = generatedStore(500);
    const Searcher searcher;
    const SearchOptions options = sortedBy(SortKey::relevance);
    auto rep = searcher.search(parse("rep"), options, store, nullptr, never);
    ASSERT_NE(rep, nullptr);
    const struct {
        const char* text;
        SearchOptions options;
        bool narrows;
    } cases[] = {
        {"repo", options, true},
        {"rep x", options, true},
        {"xrepx", options, true},
        {"rpe", options, false},
        {"re", options, false},
        {"!rep", options, false},
        {"rep|x", options, false},
        {"case:rep", options, false},
        {"repé", options, false},
        {"repo", sortedBy(SortKey::size), true},
        {"repo", SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true},
         false},
        {"repo", SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = std::nullopt, .pinyin = false},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Searcher::canNarrow(parse(c.text), c.options, *store, *rep), c.narrows) << c.text;
        auto result = searcher.search(parse(c.text), c.options, store, rep.get(), never);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->isNarrowed, c.narrows) << c.text;
    }
    auto extPdf = searcher.search(parse("ext:pdf"), options, store, nullptr, never);
    EXPECT_FALSE(Searcher::canNarrow(parse("ext:pdfx"), options, *store, *extPdf));

    store->setVersion(store->version() + 1);
    EXPECT_FALSE(Searcher::canNarrow(parse("repo"), options, *store, *rep));
    auto afterChange = searcher.search(parse("repo"), options, store, rep.get(), never);
    ASSERT_NE(afterChange, nullptr);
    EXPECT_FALSE(afterChange->isNarrowed);
    EXPECT_EQ(afterChange->storeVersion, store->version());
}

TEST(Searcher, SortOrdersBreakTiesByAscendingId) {
    const int64_t t = 1'700'000'000;
    auto store = test::makeStore("/r", {
                                           {.parent = 0, .name = "a", .directory = true},                    // 1
                                           {.parent = 0, .name = "b", .directory = true},                    // 2
                                           {.parent = 1, .name = "file10", .sizeBytes = 5, .mtime = t},      // 3
                                           {.parent = 2, .name = "file2", .sizeBytes = 7, .mtime = t},       // 4
                                           {.parent = 1, .name = "file2", .sizeBytes = 5, .mtime = t + 9},   // 5
                                           {.parent = 2, .name = "file1", .sizeBytes = 7, .mtime = t + 9},   // 6
                                           {.parent = 1, .name = "File2", .sizeBytes = 1, .mtime = t - 50},  // 7
                                       });
    const struct {
        SearchOptions options;
        std::vector<uint32_t> order;
    } cases[] = {
        {sortedBy(SortKey::name, true), {6, 4, 5, 7, 3}},      {sortedBy(SortKey::name, false), {3, 4, 5, 7, 6}},
        {sortedBy(SortKey::modified, false), {5, 6, 3, 4, 7}}, {sortedBy(SortKey::modified, true), {7, 3, 4, 5, 6}},
        {sortedBy(SortKey::size, false), {4, 6, 3, 5, 7}},     {sortedBy(SortKey::size, true), {7, 3, 5, 4, 6}},
    };
    for (const auto& c : cases) {
        auto result = Searcher().search(parse("file"), c.options, store, nullptr, never);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->items, c.order) << static_cast<int>(c.options.sort) << " " << c.options.ascending;
    }
    // "file2" in two sibling folders with the same age scores the same: the lower id comes first, and
    // relevance ignores the direction.
    for (bool ascending : {false, true}) {
        auto result = Searcher().search(parse("file2"), sortedBy(SortKey::relevance, ascending), store, nullptr, never);
        ASSERT_NE(result, nullptr);
        ASSERT_GE(result->items.size(), 3u);
        EXPECT_EQ(result->scores[0], result->scores[1]);
        EXPECT_EQ(result->items[0], 4u);
        EXPECT_EQ(result->items[1], 5u);
    }
}

TEST(Searcher, EmptyQueryListsTheNewestUserFiles) {
    constexpr uint8_t user = VornFlag::userArea;
    std::vector<FixtureEntry> entries;
    std::vector<uint8_t> extra;
    const int64_t t = 1'700'000'000;
    entries.push_back({.parent = 0, .name = "home", .directory = true, .mtime = t + 1000});
    extra.push_back(user);
    for (int k = 0; k < 260; ++k) {  // ties every 100
        entries.push_back({.parent = 1,
                           .name = std::string("f").append(std::to_string(k)).append(k % 3 ? ".txt" : ".jpg"),
                           .mtime = t + k % 100});
        extra.push_back(user);
    }
    // Newer than all of the above, but never listed.
    for (auto [name, flags] : std::vector<std::pair<std::string, uint8_t>>{{"outside.txt", 0},
                                                                           {".hidden.txt", user},
                                                                           {"noise.txt", user | VornFlag::noise},
                                                                           {"pkg.txt", user | VornFlag::inPackage}}) {
        entries.push_back({.parent = 1, .name = name, .mtime = t + 5000});
        extra.push_back(flags);
    }
    entries.push_back({.parent = 1, .name = "newfolder", .directory = true, .mtime = t + 5000});
    extra.push_back(user);
    auto store = storeWithFlags("/r", entries, extra);

    std::vector<Ranked> expected;
    for (int k = 0; k < 260; ++k) expected.push_back({static_cast<uint32_t>(k + 2), 0});
    const uint32_t* mtime = store->mtime();
    std::sort(expected.begin(), expected.end(), [&](const Ranked& a, const Ranked& b) {
        return mtime[a.id] != mtime[b.id] ? mtime[a.id] > mtime[b.id] : a.id < b.id;
    });
    expected.resize(200);

    auto result = Searcher().search(parse(""), sortedBy(SortKey::name, true), store, nullptr, never);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->total, 200);
    EXPECT_EQ(result->sortedCount, 200);
    EXPECT_TRUE(result->scores.empty());
    EXPECT_EQ(result->items, idsOf(expected));

    auto images = Searcher().search(
        parse(""), SearchOptions{.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true},
        store, nullptr, never);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->total, 87);  // k = 0, 3, ..., 258
    for (uint32_t id : images->items) EXPECT_EQ(store->kind()[id], 4);
}

TEST(Searcher, CancellationNeverReturnsAPartialResult) {
    auto store = generatedStore(3000);
    // The second lists "a" and "!tmp" first and grades only their heads: cancelled in either pass.
    const Searcher searchers[] = {
        Searcher(SearchTuning{.minChunkEntries = 20, .workers = 2}),
        Searcher(SearchTuning{.minChunkEntries = 20, .workers = 2, .fullSortLimit = 50, .topCount = 20}),
    };
    const char* queries[] = {"a", "!tmp", "re|po", "", "ext:pdf"};
    for (const Searcher& searcher : searchers)
        for (const char* text : queries) {
            const Query query = parse(text);
            auto fresh = searcher.search(query, SearchOptions{}, store, nullptr, never);
            ASSERT_NE(fresh, nullptr);
            for (int allowed = 0; allowed < 80; allowed += 3) {
                std::atomic<int> calls{0};
                std::atomic<bool> saidYes{false};
                const CancelCheck cancelAfter = [&] {
                    if (calls.fetch_add(1) < allowed) return false;
                    saidYes = true;
                    return true;
                };
                auto result = searcher.search(query, SearchOptions{}, store, nullptr, cancelAfter);
                if (saidYes) {
                    EXPECT_EQ(result, nullptr) << text << " after " << allowed;
                } else {
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(result->items, fresh->items);
                }
            }
        }
}

TEST(Searcher, CancellingDuringSlowRegexStopsTheSearch) {
    std::vector<FixtureEntry> entries;
    for (int k = 0; k < 40; ++k) entries.push_back({.parent = 0, .name = std::string(28, 'a') + std::to_string(k)});
    auto store = test::makeStore("/r", entries);
    std::atomic<int> calls{0};
    const CancelCheck cancelSoon = [&] { return calls.fetch_add(1) >= 2; };
    auto result = Searcher().search(parse("regex:(a+)+b"), SearchOptions{}, store, nullptr, cancelSoon);
    EXPECT_EQ(result, nullptr);
    // Far fewer checks than 40 entries at 20 ms each would take: the first cancelled test ends the chunk.
    EXPECT_LT(calls.load(), 1000);
}

// Names on which "(\w+\s?)+$" backtracks for far longer than the per-entry budget, after a few it
// matches at once: with a total budget the search ends soon after it, with the quick matches.
TEST(Searcher, TimeBudgetCutsACatastrophicPatternShortWithTheMatchesFoundSoFar) {
    std::vector<FixtureEntry> entries;
    std::vector<uint32_t> quick;
    for (int k = 0; k < 5; ++k) {
        entries.push_back({.parent = 0, .name = "quick" + std::to_string(k)});
        quick.push_back(static_cast<uint32_t>(entries.size()));
    }
    for (int k = 0; k < 200; ++k)
        entries.push_back({.parent = 0, .name = std::string(30, 'a') + "!" + std::to_string(k) + "!"});
    auto store = test::makeStore("/r", entries);
    const Query query = parse("regex:(\\w+\\s?)+$");
    SearchOptions options = sortedBy(SortKey::name, true);
    options.timeBudgetMs = 60;

    auto result = Searcher().search(query, options, store, nullptr, never);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->cutShort);
    EXPECT_EQ(result->items, quick);
    EXPECT_EQ(result->total, static_cast<int64_t>(quick.size()));

    // Incomplete, it is not kept for a repeat, and nothing narrows from a result like it.
    SearchCache cache(32, 1000);
    cache.insert(result);
    EXPECT_EQ(cache.entryCount(), 0);
    auto complete = Searcher().search(parse("quick"), options, store, nullptr, never);
    ASSERT_NE(complete, nullptr);
    ASSERT_FALSE(complete->cutShort);
    EXPECT_TRUE(Searcher::canNarrow(parse("quick1"), options, *store, *complete));
    SearchResult partial = *complete;
    partial.cutShort = true;
    EXPECT_FALSE(Searcher::canNarrow(parse("quick1"), options, *store, partial));
}

// A one-letter or negated search cut short by its budget, at whatever point of listing or grading:
// every item it gives is one of the matches, once, and its count says how many it gives. So too when
// only the head is wanted.
TEST(Searcher, BoundedSearchCutShortListsEachMatchItFoundOnce) {
    auto store = generatedStore(150000);
    for (const bool topOnly : {false, true}) {
        SearchTuning tuning = headOnlyTuning(2, 50, 40);
        tuning.topOnly = topOnly;
        for (const char* text : {"a", "re", "!tmp"}) {
            const Query query = parse(text);
            auto full = Searcher(tuning).search(query, SearchOptions{}, store, nullptr, never);
            ASSERT_NE(full, nullptr);
            std::vector<uint32_t> matches =
                Searcher(headOnlyTuning(2, 50, 40)).search(query, SearchOptions{}, store, nullptr, never)->items;
            std::sort(matches.begin(), matches.end());
            for (const int64_t budgetMs : {1, 2, 4}) {
                SCOPED_TRACE(std::string(text) + " budget " + std::to_string(budgetMs) + " ms top only " +
                             std::to_string(topOnly));
                SearchOptions options;
                options.timeBudgetMs = budgetMs;
                auto result = Searcher(tuning).search(query, options, store, nullptr, never);
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(static_cast<int64_t>(result->items.size()), result->total);
                std::vector<uint32_t> given = result->items;
                std::sort(given.begin(), given.end());
                EXPECT_EQ(std::adjacent_find(given.begin(), given.end()), given.end());
                EXPECT_TRUE(std::includes(matches.begin(), matches.end(), given.begin(), given.end()));
                if (!result->cutShort) {
                    EXPECT_EQ(result->items, full->items);
                }
            }
        }
    }
}

TEST(Searcher, RefusedQueryIsNotRun) {
    auto store = generatedStore(500);
    std::string text = "a";
    for (size_t k = 0; k < Query::maxAlternatives; ++k) text += "|a" + std::to_string(k);
    const Query query = parse(text);
    ASSERT_FALSE(query.refusal.empty());
    auto result = Searcher().search(query, SearchOptions{}, store, nullptr, never);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->total, 0);
    EXPECT_TRUE(result->items.empty());
}

}  // namespace
}  // namespace nuvra
