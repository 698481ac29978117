#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Dispatch.h"
#include "search/SearchCache.h"
#include "search/Searcher.h"

namespace nuvra {

// The entry the user had selected, to be found again in a later result: by id in the same store
// object, by path after the index was rebuilt.
struct SelectionAnchor {
    std::shared_ptr<const IndexStore> store;
    uint32_t id = 0;
    std::string path;
};

// One request's answer. `result` is null when there was no store to search.
struct SearchAnswer {
    std::shared_ptr<const SearchResult> result;
    uint64_t generation = 0;
    bool fromCache = false;
    // What this request took: the cache lookup for a hit, the search otherwise.
    double elapsedMs = 0;
    // The anchor's position in `result->items`; 0 without an anchor or when it is not there.
    int64_t selectedRow = 0;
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
    // object than the last request's, so an old store is not kept alive by it. With an anchor, the
    // answer says where its entry is in the result (found on the search queue, not the caller's thread).
    uint64_t search(Query query, SearchOptions options, std::shared_ptr<const IndexStore> store, Delivery deliver,
                    std::optional<SelectionAnchor> anchor = std::nullopt);

    // Where the anchor's entry is in `result`: its id when `result` searched the anchor's own store, its
    // path resolved in the result's store otherwise (only once that store has its lookup table); 0 when
    // it is not there. Takes the result's store's read lock.
    static int64_t rowOf(const SelectionAnchor& anchor, const SearchResult& result);
    // Drops every request made so far.
    void cancel();
    uint64_t generation() const;

    int64_t cachedResultCount() const { return cache_.entryCount(); }

private:
    struct Shared {
        std::atomic<uint64_t> generation{0};
    };
    void run(uint64_t generation, const Query& query, const SearchOptions& options,
             const std::shared_ptr<const IndexStore>& store, const Delivery& deliver,
             const std::optional<SelectionAnchor>& anchor);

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
