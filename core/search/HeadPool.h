#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/Searcher.h"

namespace nuvra {

// The best `limit` of the entries a worker grades, by relevance. Entries land unordered in a pool, and
// only when it holds twice the limit are the best `limit` selected: a binary heap fed every entry that
// might enter cost a dozen unpredictable comparisons a push, 10 % of the time of "a" over the
// 1,000,000-entry benchmark tree, where the selection costs a few instructions an entry.
class HeadPool {
public:
    void reset(size_t limit) {
        limit_ = limit;
        worst_ = INT32_MIN;
        entries_.clear();
    }

    // Below this score nothing can enter: once `limit` entries were selected, the worst of them, and
    // INT32_MIN before. An entry at this score still may, on its id.
    int32_t worst() const { return worst_; }
    size_t size() const { return entries_.size(); }
    size_t limit() const { return limit_; }

    template <typename Before>
    void offer(const Ranked& entry, const Before& before) {
        if (entry.score < worst_ || limit_ == 0) return;
        entries_.push_back(entry);
        if (entries_.size() >= 2 * limit_) trim(before);
    }

    // Keeps only the best `limit`, and raises the worst score kept.
    template <typename Before>
    void trim(const Before& before) {
        if (entries_.size() < limit_ || limit_ == 0) return;
        const auto cut = entries_.begin() + static_cast<ptrdiff_t>(limit_ - 1);
        std::nth_element(entries_.begin(), cut, entries_.end(), before);
        entries_.resize(limit_);
        // The element at the cut is the limit-th best; every one before it scores at least as much.
        worst_ = std::max(worst_, entries_.back().score);
    }

    // The kept entries in order, at most `limit`; the pool is empty afterwards.
    template <typename Before>
    void takeSorted(const Before& before, std::vector<Ranked>& out) {
        trim(before);
        std::sort(entries_.begin(), entries_.end(), before);
        out.assign(entries_.begin(), entries_.end());
        reset(limit_);
    }

private:
    std::vector<Ranked> entries_;
    size_t limit_ = 0;
    int32_t worst_ = INT32_MIN;
};

}  // namespace nuvra
