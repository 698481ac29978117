#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Dispatch.h"
#include "search/SearchCache.h"
#include "search/Searcher.h"

namespace nuvra {

// One request's answer. `result` is null when there was no store to search.
struct SearchAnswer {
    std::shared_ptr<const SearchResult> result;
    uint64_t generation = 0;
    bool fromCache = false;
    // What this request took: the cache lookup for a hit, the search otherwise.
    double elapsedMs = 0;
};

// What every front end needs to run queries against a live index, one after another as the user types:
// a serial search queue, the recent results (SearchCache), the previous result for narrowing, and a
// generation so that a newer request cancels an older one inside the engine and a stale answer is
// never delivered.
//
// A request is dropped at four points once a newer one exists: before its search starts, inside the
// search (the searcher's cancel check), when the search returns, and on the executor right before the
// answer would be handed over. So the callback of any request but the latest never runs.
class SearchSession {
public:
    using Delivery = std::function<void(const SearchAnswer&)>;

    static constexpr int64_t cacheEntries = 32;
    static constexpr int64_t cacheItems = 4'000'000;

    // Answers are handed to their callbacks on `executor`.
    explicit SearchSession(std::shared_ptr<Executor> executor, SearchTuning tuning = {});
    // Cancels what is running and waits for it; no callback starts afterwards.
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // Returns at once with the request's generation. The cache is emptied when `store` is another
    // object than the last request's, so an old store is not kept alive by it.
    uint64_t search(Query query, SearchOptions options, std::shared_ptr<const IndexStore> store, Delivery deliver);
    // Drops every request made so far.
    void cancel();
    uint64_t generation() const;

    int64_t cachedResultCount() const { return cache_.entryCount(); }

private:
    struct Shared {
        std::atomic<uint64_t> generation{0};
    };
    void run(uint64_t generation, const Query& query, const SearchOptions& options,
             const std::shared_ptr<const IndexStore>& store, const Delivery& deliver);

    const std::shared_ptr<Executor> executor_;
    const Searcher searcher_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    SearchCache cache_{cacheEntries, cacheItems};

    // Search queue only.
    std::weak_ptr<const IndexStore> lastStore_;
    std::shared_ptr<const SearchResult> previous_;

    // Declared last so that it is destroyed first, while everything its work touches still exists.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace nuvra
