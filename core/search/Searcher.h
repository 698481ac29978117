#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "query/Query.h"
#include "search/CancelCheck.h"

namespace nuvra {

class IndexStore;

enum class SortKey : uint8_t {
    relevance = 0,
    name = 1,
    modified = 2,
    size = 3,
};

struct SearchOptions {
    SortKey sort = SortKey::relevance;
    bool ascending = false;       // name, modified, size; relevance ignores it
    std::optional<uint8_t> kind;  // only entries of exactly this kind code
    bool pinyin = true;
    // After this long a search ends with the matches found so far, marked cut short; 0: no limit. Long
    // enough for any query over millions of names that is not pathological (they take well under a
    // second in bench_search), short enough that a search box never seems to hang.
    int64_t timeBudgetMs = 3000;

    bool operator==(const SearchOptions&) const = default;
};

// One match and its relevance score (0 unless sorting by relevance).
struct Ranked {
    uint32_t id = 0;
    int32_t score = 0;
    bool operator==(const Ranked&) const = default;
};

// The result order: true when `a` comes before `b`. Total: every key breaks ties by ascending id, so
// the order never depends on how the work was split. The caller holds `store`'s read lock.
bool better(const Ranked& a, const Ranked& b, const SearchOptions& options, const IndexStore& store);

// One search's answer, never changed after it is made. It keeps its store alive and describes it as of
// `storeVersion`; it must not be used to read any other store.
struct SearchResult {
    std::shared_ptr<const IndexStore> store;
    Query query;
    // Every match: the first `sortedCount` in result order, the rest by ascending id.
    std::vector<uint32_t> items;
    int64_t total = 0;
    int64_t sortedCount = 0;
    double elapsedMs = 0;
    // Relevance scores of the first `sortedCount` items; empty unless sorting by relevance.
    std::vector<int32_t> scores;
    uint64_t storeVersion = 0;
    SearchOptions options;
    // Only the head was wanted (SearchTuning::topOnly): `items` are the first `sortedCount` matches and
    // `total` counts only them. Never a base for narrowing, which needs every match.
    bool topOnly = false;
    bool isNarrowed = false;
    // The time budget ran out: `items` are the matches found until then, ordered as ever, not all.
    bool cutShort = false;
    std::chrono::system_clock::time_point createdAt;
};

// Limits of one search. The defaults are the product's; tests shrink them to drive many chunks, one or
// several workers and the partially sorted assembly over small stores.
struct SearchTuning {
    int64_t minChunkEntries = 65536;
    int64_t workers = 0;  // 0: one per active processor
    int64_t fullSortLimit = 200'000;
    int64_t topCount = 5000;
    int64_t chunkTopThreshold = 50'000;
    int64_t recentCount = 200;
    // Only the best `topCount` matches are wanted, neither the rest nor how many there are: the
    // desktop's search shows a handful. A one-word search then lists only the names that start with
    // the word before grading them, and reads the others only while the head may still take one: "a"
    // over the 1,000,000-entry benchmark tree no longer lists the 664,000 names that hold it.
    bool topOnly = false;
};

class Searcher {
public:
    Searcher() = default;
    explicit Searcher(SearchTuning tuning) : tuning_(tuning) {}

    // Runs `query` over `store` under its read lock. `previous` is the result on screen, if any; a query
    // that extends it re-tests only its items. `isCancelled` may be called from any thread; once it
    // answers true the search returns nothing, never a partial result. A search that outlasts
    // `options.timeBudgetMs` returns the matches found so far, marked `cutShort`. A refused query
    // (`Query::refusal`) is not run: its result is empty.
    std::shared_ptr<const SearchResult> search(const Query& query, const SearchOptions& options,
                                               const std::shared_ptr<const IndexStore>& store,
                                               const SearchResult* previous, const CancelCheck& isCancelled) const;

    // Whether a search for `query` may re-test `previous`'s items instead of the whole store.
    static bool canNarrow(const Query& query, const SearchOptions& options, const IndexStore& store,
                          const SearchResult& previous);

    const SearchTuning& tuning() const { return tuning_; }

private:
    SearchTuning tuning_;
};

}  // namespace nuvra
