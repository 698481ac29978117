/*
 * Checks that a cached search result is handed back only while its query text, options, store
 * object and store version still match, and that the limits on age, entries and items hold. Many
 * tests skip the searcher: resultWith stamps a result with the store's current version, so whether
 * it is built before or after a version bump decides whether the cache accepts it. Comparing the
 * returned shared pointers, rather than their content, shows which entry was served. The counts
 * are checked beside the lookups because lookups and insertions can both drop entries. The last
 * test repeats the same calls from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexStore.h"
#include "search/SearchCache.h"
#include "search/Searcher.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

using test::FixtureEntry;

// Each call builds a separate Query with its own reading of the clock, so a hit on a reparsed text
// shows that the cache matches queries by value and not by object.
Query parse(const std::string& text) { return Query::parse(text, std::chrono::system_clock::now(), "/home/me"); }

// A cancel check that always answers no, so the searches here are not stopped early by their
// caller.
const CancelCheck never = [] { return false; };

const SearchOptions defaults{};

// Ids follow the list order from 1, with 0 for the root. Three names contain "report", and
// "repository" joins them for the shorter "repo", so the two queries have different answers. Each
// call makes a new store object, which tests rely on when they need two stores with equal content.
std::shared_ptr<IndexStore> reportsStore() {
    return test::makeStore("/r", {
                                     {.parent = 0, .name = "docs", .directory = true},  // 1
                                     {.parent = 1, .name = "report.pdf", .sizeBytes = 10},
                                     {.parent = 1, .name = "report-old.txt", .sizeBytes = 20},
                                     {.parent = 1, .name = "repository", .directory = true},
                                     {.parent = 1, .name = "report.png", .sizeBytes = 30},
                                     {.parent = 0, .name = "notes.md", .sizeBytes = 40},
                                 });
}

// A result as the searcher would return it for `text` on `store` now, holding `itemCount` ids. The
// limits only count items, so their values do not matter.
std::shared_ptr<const SearchResult> resultWith(const std::shared_ptr<IndexStore>& store, const std::string& text,
                                               size_t itemCount, const SearchOptions& options = defaults) {
    auto result = std::make_shared<SearchResult>();
    result->store = store;
    result->query = parse(text);
    result->items.resize(itemCount);
    // The ids run from 1 to itemCount and need not exist in the store: 11 items can be claimed for
    // a store of six entries, because only their number is of interest.
    std::iota(result->items.begin(), result->items.end(), 1u);
    result->total = static_cast<int64_t>(itemCount);
    result->sortedCount = result->total;
    // The version is taken at the moment of the call. A result built before bumpVersion therefore
    // carries the old version even if it is inserted afterwards.
    result->storeVersion = store->read([&] { return store->version(); });
    result->options = options;
    return result;
}

// Changes the version and leaves the entries alone, so whatever the cache drops afterwards is
// dropped because of the version number. Reading and setting it inside one write keeps the
// increment whole.
void bumpVersion(IndexStore& store) {
    store.write([&] { store.setVersion(store.version() + 1); });
}

// Time in seconds that moves only when a test assigns `now`. The function returned by clock()
// holds a pointer to this object, so the object must stay in place and outlive the cache that uses
// it; declaring it before the cache ensures that.
struct ManualClock {
    double now = 1000;
    SearchCache::Clock clock() {
        return [this] { return now; };
    }
};

TEST(SearchCache, RetypedQueryReturnsTheFirstResultObject) {
    auto store = reportsStore();
    Searcher searcher;
    SearchCache cache(32, 4'000'000);

    // The usual calling order: look up, search only on a miss, then insert. The fresh object
    // itself is returned, so a later hit can be compared with it by pointer.
    auto search = [&](const std::string& text) {
        const Query query = parse(text);
        if (auto cached = cache.lookup(query, defaults, *store)) return cached;
        auto fresh = searcher.search(query, defaults, store, nullptr, never);
        cache.insert(fresh);
        return fresh;
    };
    auto report = search("report");
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->total, 3);
    auto repo = search("repo");
    ASSERT_NE(repo, nullptr);
    EXPECT_NE(repo, report);
    EXPECT_EQ(search("report"), report);
    EXPECT_EQ(search("repo"), repo);
    EXPECT_EQ(cache.entryCount(), 2);
    // The cache counts the items of both results separately, even though the two queries match
    // some of the same entries.
    EXPECT_EQ(cache.itemCount(), report->total + repo->total);
}

TEST(SearchCache, AnyDifferenceInTextOrOptionsMisses) {
    auto store = reportsStore();
    SearchCache cache(32, 1000);
    cache.insert(resultWith(store, "report", 3));
    ASSERT_NE(cache.lookup(parse("report"), defaults, *store), nullptr);

    // Each case is looked up against the single entry stored above, so a hit would mean that some
    // part of the key was not compared.
    struct Case {
        const char* text;
        SearchOptions options;
    };
    const Case cases[] = {
        {.text = "Report", .options = defaults},
        {.text = "repor", .options = defaults},
        {.text = "report",
         .options = {.sort = SortKey::name, .ascending = false, .kind = std::nullopt, .pinyin = true}},
        // Relevance ignores the direction, but the key compares every field as given.
        {.text = "report",
         .options = {.sort = SortKey::relevance, .ascending = true, .kind = std::nullopt, .pinyin = true}},
        {.text = "report",
         .options = {.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{4}, .pinyin = true}},
        {.text = "report",
         .options = {.sort = SortKey::relevance, .ascending = false, .kind = uint8_t{0}, .pinyin = true}},
        {.text = "report",
         .options = {.sort = SortKey::relevance, .ascending = false, .kind = std::nullopt, .pinyin = false}},
    };
    // "Report" and "repor" must miss too: the text is compared exactly, with no folding of case
    // and no reuse of a result for a shorter or longer text.
    for (const Case& c : cases) EXPECT_EQ(cache.lookup(parse(c.text), c.options, *store), nullptr) << c.text;

    // Another store object with the same content and version is another key.
    auto twin = reportsStore();
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *twin), nullptr);
    // The misses leave the stored entry in place. A lookup with another store object does not
    // count as a change of this one.
    EXPECT_EQ(cache.entryCount(), 1);
}

TEST(SearchCache, VersionChangeDropsOnlyThatStoresEntries) {
    auto store = reportsStore();
    auto other = reportsStore();
    SearchCache cache(32, 1000);
    cache.insert(resultWith(store, "report", 3));
    cache.insert(resultWith(store, "notes", 1));
    auto otherReport = resultWith(other, "report", 2);
    cache.insert(otherReport);
    ASSERT_EQ(cache.entryCount(), 3);

    // Stamped with the version before the bump and held back, to play a search that finishes after
    // the store has changed.
    auto computedBefore = resultWith(store, "repo", 4);
    bumpVersion(*store);
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store), nullptr);
    // One lookup on the changed store removes both of its entries, "notes" as well as the "report"
    // asked for. Of 3 + 1 + 2 items, the 2 of the other store remain.
    EXPECT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.itemCount(), 2);

    // A result finished just before the change is already stale and is refused.
    cache.insert(computedBefore);
    EXPECT_EQ(cache.lookup(parse("repo"), defaults, *store), nullptr);
    EXPECT_EQ(cache.entryCount(), 1);

    // A fresh result on the new version is kept; the other store's entry is untouched throughout.
    cache.insert(resultWith(store, "report", 5));
    ASSERT_NE(cache.lookup(parse("report"), defaults, *store), nullptr);
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store)->items.size(), 5u);
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *other), otherReport);

    cache.removeAll();
    EXPECT_EQ(cache.entryCount(), 0);
    EXPECT_EQ(cache.itemCount(), 0);
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *other), nullptr);
}

// A query such as "dm:today" means something else tomorrow under the same text, so insertion and
// lookup each have to turn it away. The two halves of this test cover them one at a time.
TEST(SearchCache, TimeDependentQueriesAreNeitherStoredNorServed) {
    auto store = reportsStore();
    Searcher searcher;
    SearchCache cache(32, 1000);
    const Query today = parse("dm:today");
    ASSERT_TRUE(today.isTimeDependent());
    cache.insert(searcher.search(today, defaults, store, nullptr, never));
    EXPECT_EQ(cache.entryCount(), 0);

    // Even an entry that carries the same text is not served for a time-dependent query: its range was
    // fixed when it was parsed.
    auto sameText = std::make_shared<SearchResult>(*resultWith(store, "report", 1));
    // Without clauses this query is not time-dependent, so insertion accepts it although its raw
    // text is "dm:today". The key would now match, which leaves the check on the looked-up query
    // as the only reason for a miss.
    sameText->query = Query{.clauses = {}, .raw = today.raw, .refusal = {}};
    cache.insert(sameText);
    ASSERT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.lookup(today, defaults, *store), nullptr);
}

// The first entry goes in at 1000 and the second at 1001. The one second between them lets a
// single step of the clock expire one entry and keep the other.
TEST(SearchCache, EntriesExpireSixHundredSecondsAfterInsertion) {
    auto store = reportsStore();
    ManualClock time;
    SearchCache cache(32, 1000, time.clock());
    auto first = resultWith(store, "report", 1);
    cache.insert(first);
    time.now += 1;
    auto second = resultWith(store, "notes", 1);
    cache.insert(second);

    // Exactly 600 seconds old is still served, and the hit does not renew its age.
    time.now = 1600;
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store), first);
    // Now the first entry is 601 seconds old and is dropped by the lookup, while the second is
    // exactly 600 and still served.
    time.now = 1601;
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store), nullptr);
    EXPECT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.lookup(parse("notes"), defaults, *store), second);
    time.now = 1602;
    // Expiry also runs on insertion.
    cache.insert(resultWith(store, "repo", 3));
    // At 1602 the second entry is 601 seconds old. No lookup touched it, so its removal is the
    // work of the insertion, and the 3 items counted belong to the new entry alone.
    EXPECT_EQ(cache.entryCount(), 1);
    EXPECT_EQ(cache.itemCount(), 3);
}

TEST(SearchCache, EntryLimitEvictsLeastRecentlyUsed) {
    auto store = reportsStore();
    SearchCache cache(2, 1000);
    auto a = resultWith(store, "a", 1);
    auto b = resultWith(store, "b", 1);
    auto c = resultWith(store, "c", 1);
    cache.insert(a);
    cache.insert(b);
    cache.insert(c);
    EXPECT_EQ(cache.entryCount(), 2);
    EXPECT_EQ(cache.lookup(parse("a"), defaults, *store), nullptr);

    // "b" was inserted before "c", but the hit makes it the most recently used.
    EXPECT_EQ(cache.lookup(parse("b"), defaults, *store), b);
    // The order of use is now "b", then "c", so the third entry pushes out "c". Eviction by age of
    // insertion would have removed "b" instead.
    cache.insert(resultWith(store, "d", 1));
    EXPECT_EQ(cache.lookup(parse("c"), defaults, *store), nullptr);
    EXPECT_EQ(cache.lookup(parse("b"), defaults, *store), b);
    EXPECT_NE(cache.lookup(parse("d"), defaults, *store), nullptr);
}

TEST(SearchCache, ItemLimitBoundsTheSumOfResultSizes) {
    auto store = reportsStore();
    SearchCache cache(32, 10);

    // A result larger than the whole item limit is refused, since no eviction could make room for
    // it.
    cache.insert(resultWith(store, "huge", 11));
    EXPECT_EQ(cache.entryCount(), 0);

    auto six = resultWith(store, "six", 6);
    cache.insert(six);
    cache.insert(resultWith(store, "four", 4));
    EXPECT_EQ(cache.itemCount(), 10);  // at the limit, not over it
    // The sum would be 6 + 4 + 1 = 11, over the limit of 10. Dropping the least recently used
    // result, the one with 6 items, is enough and leaves 5.
    cache.insert(resultWith(store, "one", 1));
    EXPECT_EQ(cache.lookup(parse("six"), defaults, *store), nullptr);
    EXPECT_NE(cache.lookup(parse("four"), defaults, *store), nullptr);
    EXPECT_EQ(cache.itemCount(), 5);

    // An empty result costs no items and is kept like any other.
    cache.insert(resultWith(store, "nothing", 0));
    EXPECT_EQ(cache.entryCount(), 3);
}

TEST(SearchCache, SameKeyReplacesTheEntry) {
    auto store = reportsStore();
    SearchCache cache(32, 1000);
    cache.insert(resultWith(store, "report", 3));
    auto again = resultWith(store, "report", 2);
    cache.insert(again);
    EXPECT_EQ(cache.entryCount(), 1);
    // The 3 items of the replaced result must be subtracted before the 2 new ones count; otherwise
    // the sum would drift to 5 and evict entries too early.
    EXPECT_EQ(cache.itemCount(), 2);
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store), again);
}

// Negative limits read back as 0. Either limit at 0 is enough to keep a one-item result out,
// whatever the other allows, and 1 with 1 is the smallest pair that holds it.
TEST(SearchCache, LimitsBelowOneKeepNothing) {
    auto store = reportsStore();
    struct Case {
        int64_t maxEntries, maxItems;
        int64_t expectedEntries, expectedItems;
        int64_t kept;  // entries left after inserting a one-item result
    };
    const Case cases[] = {
        {.maxEntries = -3, .maxItems = -7, .expectedEntries = 0, .expectedItems = 0, .kept = 0},
        {.maxEntries = 0, .maxItems = 100, .expectedEntries = 0, .expectedItems = 100, .kept = 0},
        {.maxEntries = 5, .maxItems = 0, .expectedEntries = 5, .expectedItems = 0, .kept = 0},
        {.maxEntries = 1, .maxItems = 1, .expectedEntries = 1, .expectedItems = 1, .kept = 1},
    };
    for (const Case& c : cases) {
        SearchCache cache(c.maxEntries, c.maxItems);
        EXPECT_EQ(cache.maxEntries(), c.expectedEntries);
        EXPECT_EQ(cache.maxItems(), c.expectedItems);
        cache.insert(resultWith(store, "report", 1));
        EXPECT_EQ(cache.entryCount(), c.kept) << c.maxEntries << " " << c.maxItems;
    }
}

// A null result and one without a store have no usable key, so insertion has to ignore them
// without touching the counts.
TEST(SearchCache, ReleasesNothingItDoesNotHold) {
    SearchCache cache(32, 1000);
    cache.insert(nullptr);
    cache.insert(std::make_shared<SearchResult>());  // no store
    EXPECT_EQ(cache.entryCount(), 0);
}

// Several search threads share one cache over one store while the change applier adds entries and bumps
// the version. A hit must always describe the store as it was during the lookup, and the bookkeeping
// must survive the interleaving.
TEST(SearchCache, ConcurrentSearchesAgainstAChangingStore) {
    // The folder gets id 1, the parent of the 300 files and of those the writer adds. Of the
    // files, 200 are named "report" and 100 "notes".
    std::vector<FixtureEntry> entries = {{.parent = 0, .name = "docs", .directory = true}};
    for (int k = 0; k < 300; ++k)
        entries.push_back({.parent = 1, .name = (k % 3 ? "report" : "notes") + std::to_string(k) + ".txt"});
    auto store = test::makeStore("/r", entries);
    const Searcher searcher(SearchTuning{.workers = 1});
    // Small limits, so that eviction by count and by items happens all the time.
    SearchCache cache(6, 600);

    const std::vector<std::string> texts = {"report", "repo", "notes", "report1", "txt", "", "re"};
    const std::vector<SearchOptions> options = {
        defaults,
        {.sort = SortKey::name, .ascending = true, .kind = std::nullopt, .pinyin = true},
        {.sort = SortKey::size, .ascending = false, .kind = uint8_t{3}, .pinyin = false},
    };
    auto version = [&] { return store->read([&] { return store->version(); }); };

    std::atomic<bool> stop = false;
    std::atomic<int64_t> hits = 0, failures = 0;
    std::thread writer([&] {
        for (int n = 0; n < 1500 && !stop.load(); ++n) {
            // The new entry and the new version go in under one write. In two writes, a reader in
            // between could compute a result with the new entry but the old version.
            store->write([&] {
                store->insert(1, "report-new" + std::to_string(n) + ".txt", EntryAttrs{.size = 5});
                store->setVersion(store->version() + 1);
            });
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> searchers;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        searchers.emplace_back([&, seed] {
            // Fixed seeds repeat the choices of each thread, but not how the threads interleave,
            // so the checks below must hold for any order.
            std::mt19937 random(seed);
            for (int i = 0; i < 800; ++i) {
                const Query query = parse(texts[random() % texts.size()]);
                const SearchOptions& chosen = options[random() % options.size()];
                // The writer may bump the version at any point around the lookup. As it only
                // rises, reading it before and after gives the range a correct hit must fall in:
                // with 7 before and 9 after, versions 7, 8 and 9 are fine and 6 is stale.
                const uint64_t before = version();
                auto cached = cache.lookup(query, chosen, *store);
                const uint64_t after = version();
                if (cached) {
                    ++hits;
                    const bool sound = cached->store == store && cached->query.raw == query.raw &&
                                       cached->options == chosen && cached->storeVersion >= before &&
                                       cached->storeVersion <= after;
                    if (!sound) ++failures;
                    continue;
                }
                // The store may have changed since the search began, so this insertion can bring a
                // stale result, which the cache has to refuse.
                cache.insert(searcher.search(query, chosen, store, nullptr, never));
            }
        });
    }
    // The searchers finish first so that the writer can keep changing the store while they run.
    // Only then is it told to stop, and the counters are read after both joins.
    for (std::thread& t : searchers) t.join();
    stop = true;
    writer.join();

    EXPECT_EQ(failures.load(), 0);
    // Without a single hit the check for failures would have tested nothing.
    EXPECT_GT(hits.load(), 0);
    EXPECT_LE(cache.entryCount(), 6);
    EXPECT_LE(cache.itemCount(), 600);

    // With the store quiet, every hit equals a fresh search.
    for (const std::string& text : texts) {
        for (const SearchOptions& chosen : options) {
            const Query query = parse(text);
            auto fresh = searcher.search(query, chosen, store, nullptr, never);
            cache.insert(fresh);
            auto cached = cache.lookup(query, chosen, *store);
            if (!cached) continue;  // alone over the item limit, so never kept
            EXPECT_EQ(cached->items, fresh->items) << text;
        }
    }
    // One more change makes every entry stale; the item count must come back to exactly zero.
    bumpVersion(*store);
    // Looking up one text is enough to clear everything, since all entries belong to this one
    // store.
    EXPECT_EQ(cache.lookup(parse("report"), defaults, *store), nullptr);
    EXPECT_EQ(cache.entryCount(), 0);
    EXPECT_EQ(cache.itemCount(), 0);
}

}  // namespace
}  // namespace nuvra
