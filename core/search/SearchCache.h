#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "search/Searcher.h"

namespace nuvra {

class IndexStore;

// Recent search results, so that retyping a query, deleting back to an earlier one or switching back to
// an earlier sort or filter shows its result without searching. An exact-match cache: the key is the
// store object, its current version, the normalized query text (`Query::raw`) and all of the options.
// Extending a query is the searcher's narrowing, not a cache hit.
//
// Bounded three ways: by entry count, by the total number of result items held (each item is a 32-bit id,
// so the item limit is the memory limit), and by age (600 seconds from insertion, a hit does not renew
// it). A result computed on an older version of its store is never returned; a query whose meaning
// depends on the moment it was parsed ("dm:") is neither stored nor served.
//
// Lock order: the store's read lock first, then the cache's own mutex, in both `lookup` and `insert`.
// Reading the store's version under its read lock means no change can be applied between the staleness
// check and the answer, and because the cache never waits for a store lock while holding its mutex, a
// writer queued on one store cannot deadlock with the cache. Consequently the caller must NOT already
// hold the store's read or write lock when calling `lookup` or `insert` (the store lock is not recursive).
// `removeAll` and the counters take only the cache mutex. Every member is safe to call from any thread.
//
// Entries keep their stores alive; whoever replaces the store object should call `removeAll` so that old
// stores are released (entries of other store objects are not dropped by staleness, only by age and limits).
class SearchCache {
public:
    // Seconds on any clock that never runs backwards; only differences are used.
    using Clock = std::function<double()>;

    static constexpr double maxAgeSeconds = 600;

    // Negative limits are taken as 0. `clock` defaults to a monotonic clock, so a change of the wall
    // clock neither expires every entry at once nor keeps entries beyond their age.
    SearchCache(int64_t maxEntries, int64_t maxItems, Clock clock = {});
    SearchCache(const SearchCache&) = delete;
    SearchCache& operator=(const SearchCache&) = delete;

    // The cached result for exactly this query text and these options on `store` as it is now, or null.
    // A hit becomes the most recently used entry. Takes `store`'s read lock.
    std::shared_ptr<const SearchResult> lookup(const Query& query, const SearchOptions& options,
                                               const IndexStore& store);

    // Keeps `result` unless it is time-dependent, cut short, already stale, or larger than the item limit alone; an
    // entry with the same key is replaced. Evicts least recently used entries to stay within the limits.
    // Takes `result->store`'s read lock. Null results and results without a store are ignored.
    void insert(std::shared_ptr<const SearchResult> result);

    void removeAll();

    int64_t maxEntries() const { return maxEntries_; }
    int64_t maxItems() const { return maxItems_; }
    int64_t entryCount() const;
    int64_t itemCount() const;  // sum of the cached results' `items` lengths

private:
    struct Entry {
        std::shared_ptr<const SearchResult> result;
        double insertedAt = 0;
    };
    using Entries = std::list<Entry>;

    // Moves expired entries, and entries of `store` computed on another version than `storeVersion`,
    // into `dropped`. The caller holds `store`'s read lock and `mutex_`.
    void housekeep(double now, const IndexStore& store, uint64_t storeVersion, Entries& dropped);
    void drop(Entries::iterator it, Entries& dropped);

    const int64_t maxEntries_;
    const int64_t maxItems_;
    const Clock clock_;

    mutable std::mutex mutex_;
    Entries entries_;  // least recently used first
    int64_t itemCount_ = 0;
};

}  // namespace nuvra
