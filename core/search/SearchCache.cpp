#include "search/SearchCache.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "index/IndexStore.h"

namespace nuvra {

namespace {

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t itemsOf(const SearchResult& result) { return static_cast<int64_t>(result.items.size()); }

bool sameKey(const SearchResult& cached, const IndexStore& store, uint64_t storeVersion, const Query& query,
             const SearchOptions& options) {
    return cached.store.get() == &store && cached.storeVersion == storeVersion && cached.query.raw == query.raw &&
           cached.options == options;
}

}  // namespace

SearchCache::SearchCache(int64_t maxEntries, int64_t maxItems, Clock clock)
    : maxEntries_(std::max<int64_t>(maxEntries, 0)),
      maxItems_(std::max<int64_t>(maxItems, 0)),
      clock_(clock ? std::move(clock) : Clock(monotonicSeconds)) {}

// Removed entries are handed back to the caller rather than destroyed here: the last reference to a
// result may be the last reference to a whole replaced store, and freeing hundreds of megabytes under the
// cache mutex and a store's read lock would hold up the search queue and the change applier for no reason.
void SearchCache::drop(Entries::iterator it, Entries& dropped) {
    itemCount_ -= itemsOf(*it->result);
    dropped.splice(dropped.end(), entries_, it);
}

void SearchCache::housekeep(double now, const IndexStore& store, uint64_t storeVersion, Entries& dropped) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        const SearchResult& cached = *it->result;
        const bool expired = now - it->insertedAt > maxAgeSeconds;
        const bool stale = cached.store.get() == &store && cached.storeVersion != storeVersion;
        if (expired || stale) drop(it, dropped);
        it = next;
    }
}

std::shared_ptr<const SearchResult> SearchCache::lookup(const Query& query, const SearchOptions& options,
                                                        const IndexStore& store) {
    if (query.isTimeDependent()) return nullptr;
    // Declared before the locks are taken so that dropped results are freed after both are released.
    Entries dropped;
    return store.read([&]() -> std::shared_ptr<const SearchResult> {
        const uint64_t version = store.version();
        std::lock_guard lock(mutex_);
        housekeep(clock_(), store, version, dropped);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (!sameKey(*it->result, store, version, query, options)) continue;
            // Most recently used goes last; `insertedAt` stays, so a hit does not extend the entry's life.
            entries_.splice(entries_.end(), entries_, it);
            return it->result;
        }
        return nullptr;
    });
}

void SearchCache::insert(std::shared_ptr<const SearchResult> result) {
    // A result cut short by its time budget is not the answer to its query; asking again may do better.
    if (!result || !result->store || result->query.isTimeDependent() || result->cutShort) return;
    // The result moves into the cache below, where another thread may drop it before this read lock
    // is released: the store it names must outlive the lock.
    const std::shared_ptr<const IndexStore> keep = result->store;
    const IndexStore& store = *keep;
    Entries dropped;
    store.read([&] {
        const uint64_t version = store.version();
        std::lock_guard lock(mutex_);
        const double now = clock_();
        housekeep(now, store, version, dropped);
        const int64_t items = itemsOf(*result);
        if (result->storeVersion != version || maxEntries_ < 1 || items > maxItems_) return;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (sameKey(*it->result, store, version, result->query, result->options)) {
                drop(it, dropped);
                break;
            }
        }
        entries_.push_back(Entry{.result = std::move(result), .insertedAt = now});
        itemCount_ += items;
        while (static_cast<int64_t>(entries_.size()) > maxEntries_ || itemCount_ > maxItems_)
            drop(entries_.begin(), dropped);
    });
}

void SearchCache::removeAll() {
    Entries dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    itemCount_ = 0;
    // `dropped` is destroyed after the lock_guard (reverse order of declaration).
}

int64_t SearchCache::entryCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(entries_.size());
}

int64_t SearchCache::itemCount() const {
    std::lock_guard lock(mutex_);
    return itemCount_;
}

}  // namespace nuvra
