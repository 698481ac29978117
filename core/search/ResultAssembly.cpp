#include <algorithm>
#include <cassert>
#include <climits>
#include <utility>

#include "base/ParallelLoop.h"
#include "index/IndexStore.h"
#include "search/SearchRun.h"

namespace nuvra {

namespace {

// Relevance scores of one search span a narrow range; within this many values, counting them is the
// cheaper way to select or sort by score.
constexpr int64_t countedSpan = 1 << 14;

struct MergeHead {
    int64_t block = 0;
    int64_t position = 0;
    Ranked entry;
};

void fill(const SearchRun& run, ChunkResult& chunk, const std::vector<Ranked>& sorted) {
    chunk.sortedCount = static_cast<int64_t>(sorted.size());
    chunk.items.resize(sorted.size());
    for (size_t k = 0; k < sorted.size(); ++k) chunk.items[k] = sorted[k].id;
    chunk.scores.clear();
    if (run.options.sort == SortKey::relevance) {
        chunk.scores.resize(sorted.size());
        for (size_t k = 0; k < sorted.size(); ++k) chunk.scores[k] = sorted[k].score;
    }
}

// By relevance, entries that come by ascending id (any search but a narrowing) are in result order
// once stably grouped by descending score, and scores span a narrow range: one counting pass and one
// scatter. The comparison sort took 5 ms for the 100,000 matches "~/Documents/" has in one chunk of
// the 1,000,000-entry benchmark tree. False, with `ranked` untouched, when the entries do not qualify.
bool sortByScoreCounts(std::vector<Ranked>& ranked, std::vector<uint64_t>& keys) {
    if (ranked.size() < 64) return false;
    int32_t low = ranked[0].score, high = ranked[0].score;
    for (size_t k = 1; k < ranked.size(); ++k) {
        if (ranked[k].id <= ranked[k - 1].id) return false;
        low = std::min(low, ranked[k].score);
        high = std::max(high, ranked[k].score);
    }
    if (int64_t{high} - low >= countedSpan) return false;
    // starts[high - s]: where the first entry of score s goes.
    std::vector<uint32_t> starts(static_cast<size_t>(high - low) + 1, 0);
    for (const Ranked& r : ranked) ++starts[static_cast<size_t>(high - r.score)];
    uint32_t at = 0;
    for (uint32_t& start : starts) at += std::exchange(start, at);
    keys.resize(ranked.size());
    for (const Ranked& r : ranked)
        keys[starts[static_cast<size_t>(high - r.score)]++] =
            static_cast<uint64_t>(static_cast<uint32_t>(r.score)) << 32 | r.id;
    for (size_t k = 0; k < ranked.size(); ++k)
        ranked[k] = Ranked{static_cast<uint32_t>(keys[k]), static_cast<int32_t>(static_cast<uint32_t>(keys[k] >> 32))};
    return true;
}

// Sorts into result order. By relevance, when counting by score does not apply, the order is that of
// one 64-bit key (the score inverted above the id): on "re" over the 1,000,000-entry benchmark tree
// (17,000 matches a chunk) the chunk sorts took 15M instructions with the conversions, against 20M
// with the two-field comparison.
void sortRanked(const SearchRun& run, std::vector<Ranked>& ranked, std::vector<uint64_t>& keys) {
    if (run.options.sort != SortKey::relevance) {
        std::sort(ranked.begin(), ranked.end(), [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); });
        return;
    }
    if (sortByScoreCounts(ranked, keys)) return;
    keys.resize(ranked.size());
    for (size_t k = 0; k < ranked.size(); ++k)
        keys[k] = static_cast<uint64_t>(int64_t{INT32_MAX} - ranked[k].score) << 32 | ranked[k].id;
    std::sort(keys.begin(), keys.end());
    for (size_t k = 0; k < ranked.size(); ++k)
        ranked[k] =
            Ranked{static_cast<uint32_t>(keys[k]), static_cast<int32_t>(int64_t{INT32_MAX} - int64_t(keys[k] >> 32))};
}

// Whether the result may hold more matches than one full sort takes: only then may assembly need a
// chunk's matches beyond its sorted prefix (to sort a chunk that kept only its top, or to list the
// rest by id), so only then does a chunk keep them.
bool keepsCandidateOrder(const SearchRun& run) { return run.candidateCount > run.tuning.fullSortLimit; }

std::vector<Ranked> mergeTop(const SearchRun& run, int64_t limit) {
    const auto after = [&run](const MergeHead& a, const MergeHead& b) { return run.before(b.entry, a.entry); };
    std::vector<MergeHead> heap;
    for (size_t c = 0; c < run.chunks.size(); ++c) {
        const ChunkResult& chunk = run.chunks[c];
        if (chunk.sortedCount == 0) continue;
        heap.push_back(
            MergeHead{static_cast<int64_t>(c), 0, Ranked{chunk.items[0], chunk.scores.empty() ? 0 : chunk.scores[0]}});
    }
    std::make_heap(heap.begin(), heap.end(), after);
    std::vector<Ranked> merged;
    merged.reserve(static_cast<size_t>(std::max<int64_t>(limit, 0)));
    while (static_cast<int64_t>(merged.size()) < limit && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), after);
        MergeHead& head = heap.back();
        merged.push_back(head.entry);
        const ChunkResult& chunk = run.chunks[static_cast<size_t>(head.block)];
        const size_t next = static_cast<size_t>(++head.position);
        if (static_cast<int64_t>(next) < chunk.sortedCount) {
            head.entry = Ranked{chunk.items[next], chunk.scores.empty() ? 0 : chunk.scores[next]};
            std::push_heap(heap.begin(), heap.end(), after);
        } else {
            heap.pop_back();
        }
    }
    return merged;
}

// Every chunk's sorted matches in one order, by merging neighbouring runs pairwise: a few
// comparisons an entry, where popping a heap of chunk heads for each of them cost about 260
// instructions an entry on "re" over the 1,000,000-entry benchmark tree (137,000 matches).
std::vector<Ranked> mergeAll(const SearchRun& run, int64_t total) {
    const auto before = [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); };
    std::vector<Ranked> merged(static_cast<size_t>(total)), other(static_cast<size_t>(total));
    std::vector<size_t> bounds{0};
    for (const ChunkResult& chunk : run.chunks) {
        if (chunk.sortedCount == 0) continue;
        size_t at = bounds.back();
        for (int64_t k = 0; k < chunk.sortedCount; ++k)
            merged[at++] = Ranked{chunk.items[static_cast<size_t>(k)],
                                  chunk.scores.empty() ? 0 : chunk.scores[static_cast<size_t>(k)]};
        bounds.push_back(at);
    }
    while (bounds.size() > 2) {
        std::vector<size_t> next{0};
        for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
            const auto first = merged.begin() + static_cast<ptrdiff_t>(bounds[r]);
            const auto middle = merged.begin() + static_cast<ptrdiff_t>(bounds[r + 1]);
            const size_t endAt = r + 2 < bounds.size() ? bounds[r + 2] : bounds[r + 1];
            const auto last = merged.begin() + static_cast<ptrdiff_t>(endAt);
            std::merge(first, middle, middle, last, other.begin() + static_cast<ptrdiff_t>(bounds[r]), before);
            next.push_back(endAt);
        }
        merged.swap(other);
        bounds.swap(next);
    }
    merged.resize(bounds.back());
    return merged;
}

// A listed chunk's matches by ascending id, but for those in the head (`head[next ...]`, ascending),
// written from `out` on; returns the end of what it wrote. Most of them are names holding the needle
// further on; the names that start with it, the alternate matches and the head are sparse among them,
// so the runs between those are copied in a tight loop: on "a" over the 1,000,000-entry benchmark tree
// a three-way merge id by id cost about 50 instructions an id, and galloping to each run's end missed
// a branch at every step of its binary search (runs are about ten ids long).
uint32_t* appendListed(const ChunkResult& chunk, const std::vector<uint32_t>& head, size_t next, uint32_t* out) {
    const std::vector<uint32_t>& dense = chunk.nameMatches;
    const std::vector<uint32_t>& starts = chunk.startMatches;
    const std::vector<uint32_t>& alt = chunk.altOnly;
    size_t d = 0, s = 0, a = 0;
    for (;;) {
        const uint32_t sparse = std::min(s < starts.size() ? starts[s] : noEntry, a < alt.size() ? alt[a] : noEntry);
        const uint32_t skip = next < head.size() ? head[next] : noEntry;
        const uint32_t stopAt = std::min(sparse, skip);
        while (d < dense.size() && dense[d] < stopAt) *out++ = dense[d++];
        if (d == dense.size() && s == starts.size() && a == alt.size()) return out;
        if (skip == stopAt) {
            // A head id at or below every id left here is one of them.
            ++next;
            if (d < dense.size() && dense[d] == skip)
                ++d;
            else if (s < starts.size() && starts[s] == skip)
                ++s;
            else
                ++a;
            continue;
        }
        *out++ = sparse;
        if (s < starts.size() && starts[s] == sparse)
            ++s;
        else
            ++a;
    }
}

// A negated word's chunk: every id of its graded range but the excluded ones (ascending) and those in
// the head (`head[next ...]`, ascending), written from `out` on; returns the end of what it wrote.
uint32_t* appendRange(const ChunkResult& chunk, const std::vector<uint32_t>& head, size_t next, uint32_t* out) {
    const std::vector<uint32_t>& excluded = chunk.excluded;
    size_t e = 0;
    uint32_t id = chunk.rangeFirst;
    while (id < chunk.rangeEnd) {
        while (next < head.size() && head[next] < id) ++next;
        const uint32_t skip =
            std::min(e < excluded.size() ? excluded[e] : noEntry, next < head.size() ? head[next] : noEntry);
        const uint32_t stopAt = std::min(skip, chunk.rangeEnd);
        for (; id < stopAt; ++id) *out++ = id;
        if (id == chunk.rangeEnd) break;
        if (e < excluded.size() && excluded[e] == id) ++e;
        if (next < head.size() && head[next] == id) ++next;
        ++id;
    }
    return out;
}

// How many ids of `ids` (ascending) lie in first ..< end.
size_t countIn(const std::vector<uint32_t>& ids, uint32_t first, uint32_t end) {
    if (end <= first) return 0;
    return static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), end) -
                               std::lower_bound(ids.begin(), ids.end(), first));
}

// A bounded search's matches beyond its head, by ascending id: each chunk's part has a known length
// (its matches less the head's ids in its range), so the workers write the chunks' parts side by side.
// Written by one thread, this was a sixth of "a" over the 1,000,000-entry benchmark tree.
void appendBoundedRest(const SearchRun& run, const std::vector<uint32_t>& head, SearchResult& result) {
    const size_t chunkCount = run.chunks.size();
    std::vector<size_t> headFrom(chunkCount, 0), at(chunkCount + 1, result.items.size());
    for (size_t c = 0; c < chunkCount; ++c) {
        const ChunkResult& chunk = run.chunks[c];
        const auto [first, end] = run.entryRange(static_cast<int64_t>(c));
        headFrom[c] = static_cast<size_t>(std::lower_bound(head.begin(), head.end(), first) - head.begin());
        size_t count;
        if (run.negatedWord) {
            count = chunk.rangeEnd - chunk.rangeFirst - countIn(chunk.excluded, chunk.rangeFirst, chunk.rangeEnd) -
                    countIn(head, chunk.rangeFirst, chunk.rangeEnd);
        } else {
            count =
                chunk.startMatches.size() + chunk.nameMatches.size() + chunk.altOnly.size() - countIn(head, first, end);
        }
        at[c + 1] = at[c] + count;
    }
    result.items.resize(at[chunkCount]);
    uint32_t* const items = result.items.data();
    concurrentPerform(static_cast<size_t>(run.workers), [&](size_t w) {
        for (size_t c = w; c < chunkCount; c += static_cast<size_t>(run.workers)) {
            const ChunkResult& chunk = run.chunks[c];
            [[maybe_unused]] const uint32_t* written = run.negatedWord
                                                           ? appendRange(chunk, head, headFrom[c], items + at[c])
                                                           : appendListed(chunk, head, headFrom[c], items + at[c]);
            assert(written == items + at[c + 1]);
        }
    });
}

// The matches beyond the sorted prefix, by ascending id. Without narrowing the chunks' candidates
// already come in that order; a narrowed search inherits the previous result's order, so its ids are
// collected first.
void appendRestById(const SearchRun& run, const std::vector<Ranked>& merged, SearchResult& result) {
    if (!run.previous) {
        // The sorted head, by id, is skipped in step with the chunks' ascending ids: no array the size
        // of the store for each keystroke.
        std::vector<uint32_t> head(merged.size());
        for (size_t k = 0; k < merged.size(); ++k) head[k] = merged[k].id;
        std::sort(head.begin(), head.end());
        if (run.bounded) {
            appendBoundedRest(run, head, result);
            return;
        }
        size_t next = 0;
        for (const ChunkResult& chunk : run.chunks) {
            for (const Ranked& r : chunk.original) {
                if (next < head.size() && head[next] == r.id) {
                    ++next;
                    continue;
                }
                result.items.push_back(r.id);
            }
        }
        return;
    }
    std::vector<uint8_t> marker(static_cast<size_t>(run.store.count()), 0);
    constexpr uint8_t inTop = 2, pending = 1;
    for (const Ranked& r : merged) marker[r.id] = inTop;
    for (const ChunkResult& chunk : run.chunks)
        for (const Ranked& r : chunk.original)
            if (marker[r.id] != inTop) marker[r.id] = pending;
    for (size_t id = 0; id < marker.size(); ++id)
        if (marker[id] == pending) result.items.push_back(static_cast<uint32_t>(id));
}

// The `top` best of `ranked` into `out`, in no particular order. The order is total (ids break ties),
// so any selection method gives the same entries. By relevance the scores span a narrow range, and a
// count of each score finds the cut in two passes; callgrind on the 1,000,000-entry benchmark tree
// counted 30 % fewer instructions for ordering the chunks than selecting on a copy with nth_element
// ("a", 83,000 matches a chunk: 20M -> 14M; "!tmp", 125,000: 30M -> 20M).
void selectTop(const SearchRun& run, const std::vector<Ranked>& ranked, size_t top, std::vector<uint32_t>& counts,
               std::vector<Ranked>& out) {
    const auto before = [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); };
    out.clear();
    if (top == 0) return;
    int32_t low = INT32_MAX, high = INT32_MIN;
    if (run.options.sort == SortKey::relevance) {
        for (const Ranked& r : ranked) {
            low = std::min(low, r.score);
            high = std::max(high, r.score);
        }
    }
    if (run.options.sort != SortKey::relevance || int64_t{high} - int64_t{low} >= countedSpan) {
        out.assign(ranked.begin(), ranked.end());
        if (top < out.size())
            std::nth_element(out.begin(), out.begin() + static_cast<ptrdiff_t>(top), out.end(), before);
        out.resize(std::min(top, out.size()));
        return;
    }
    counts.assign(static_cast<size_t>(high - low) + 1, 0);
    for (const Ranked& r : ranked) ++counts[static_cast<size_t>(r.score - low)];
    // The cut: every score above it is taken, and `tied` of the entries at it.
    size_t above = 0;
    int64_t cut = int64_t{high} - low;
    while (above + counts[static_cast<size_t>(cut)] < top) above += counts[static_cast<size_t>(cut--)];
    const int32_t cutScore = static_cast<int32_t>(low + cut);
    const size_t tied = top - above;
    // Without narrowing the candidates come by ascending id, so the first entries at the cut are the
    // ones the order keeps; a narrowed chunk's come in the previous result's order and are chosen by id.
    const bool ascending = run.previous == nullptr;
    size_t tiedTaken = 0;
    for (const Ranked& r : ranked) {
        if (r.score > cutScore) {
            out.push_back(r);
        } else if (r.score == cutScore && (!ascending || tiedTaken < tied)) {
            out.push_back(r);
            ++tiedTaken;
        }
    }
    if (out.size() > top) {
        std::nth_element(out.begin(), out.begin() + static_cast<ptrdiff_t>(top), out.end(), before);
        out.resize(top);
    }
}

}  // namespace

void orderChunk(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk) {
    std::vector<Ranked>& ranked = scratch.ranked;
    chunk.total = static_cast<int64_t>(ranked.size());
    if (!keepsCandidateOrder(run)) {
        sortRanked(run, ranked, scratch.sortKeys);
        fill(run, chunk, ranked);
        return;
    }
    if (chunk.total > run.tuning.chunkTopThreshold) {
        const size_t top = std::min(ranked.size(), static_cast<size_t>(std::max<int64_t>(run.tuning.topCount, 0)));
        std::vector<Ranked>& best = scratch.heap;
        selectTop(run, ranked, top, scratch.scoreCounts, best);
        sortRanked(run, best, scratch.sortKeys);
        fill(run, chunk, best);
        // The matches stay in candidate order: hand them over rather than copy them.
        chunk.original.swap(ranked);
        ranked.clear();
        return;
    }
    chunk.original = ranked;
    sortRanked(run, ranked, scratch.sortKeys);
    fill(run, chunk, ranked);
}

void assembleResult(const SearchRun& run, SearchResult& result) {
    int64_t total = 0;
    for (const ChunkResult& chunk : run.chunks) total += chunk.total;
    if (!run.topOnly) result.items.reserve(static_cast<size_t>(total));
    std::vector<Ranked> merged;
    // A bounded search graded only its chunks' heads; it has more matches than one full sort takes
    // unless the time budget cut it short, and then its head alone is sorted too.
    const bool headOnly = total > run.tuning.fullSortLimit || run.bounded;
    if (!headOnly) {
        // A chunk that kept only its top is sorted whole now; its candidate order is not needed again.
        std::vector<uint64_t> keys;
        for (ChunkResult& chunk : run.chunks) {
            if (chunk.sortedCount == chunk.total) continue;
            sortRanked(run, chunk.original, keys);
            fill(run, chunk, chunk.original);
        }
        merged = mergeAll(run, total);
    } else {
        merged = mergeTop(run, run.tuning.topCount);
    }
    for (const Ranked& r : merged) result.items.push_back(r.id);
    if (run.options.sort == SortKey::relevance) {
        result.scores.reserve(merged.size());
        for (const Ranked& r : merged) result.scores.push_back(r.score);
    }
    result.sortedCount = static_cast<int64_t>(merged.size());
    result.total = run.topOnly ? result.sortedCount : total;
    if (headOnly && !run.topOnly) appendRestById(run, merged, result);
}

}  // namespace nuvra
