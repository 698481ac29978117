#include <algorithm>

#include "index/IndexStore.h"
#include "search/SearchRun.h"

namespace nuvra {

namespace {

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

// The matches beyond the sorted prefix, by ascending id. Without narrowing the chunks' candidates
// already come in that order; a narrowed search inherits the previous result's order, so its ids are
// collected first.
void appendRestById(const SearchRun& run, const std::vector<Ranked>& merged, SearchResult& result) {
    std::vector<uint8_t> marker(static_cast<size_t>(run.store.count()), 0);
    constexpr uint8_t inTop = 2, pending = 1;
    for (const Ranked& r : merged) marker[r.id] = inTop;
    if (!run.previous) {
        for (const ChunkResult& chunk : run.chunks)
            for (const Ranked& r : chunk.original)
                if (marker[r.id] != inTop) result.items.push_back(r.id);
        return;
    }
    for (const ChunkResult& chunk : run.chunks)
        for (const Ranked& r : chunk.original)
            if (marker[r.id] != inTop) marker[r.id] = pending;
    for (size_t id = 0; id < marker.size(); ++id)
        if (marker[id] == pending) result.items.push_back(static_cast<uint32_t>(id));
}

}  // namespace

void orderChunk(const SearchRun& run, std::vector<Ranked>& ranked, std::vector<Ranked>& heap, ChunkResult& chunk) {
    const auto before = [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); };
    chunk.total = static_cast<int64_t>(ranked.size());
    if (!keepsCandidateOrder(run)) {
        std::sort(ranked.begin(), ranked.end(), before);
        fill(run, chunk, ranked);
        return;
    }
    if (chunk.total > run.tuning.chunkTopThreshold) {
        // The top by selection on a copy rather than a heap fed every match: the order is total (ids
        // break ties), so the same entries come out, and callgrind on the 1,000,000-entry benchmark
        // tree ("a", 83,000 matches a chunk) counted a fraction of the heap's instructions.
        heap.assign(ranked.begin(), ranked.end());
        const size_t top = std::min(heap.size(), static_cast<size_t>(std::max<int64_t>(run.tuning.topCount, 0)));
        if (top < heap.size())
            std::nth_element(heap.begin(), heap.begin() + static_cast<ptrdiff_t>(top), heap.end(), before);
        heap.resize(top);
        std::sort(heap.begin(), heap.end(), before);
        fill(run, chunk, heap);
        // The matches stay in candidate order: hand them over rather than copy them.
        chunk.original.swap(ranked);
        ranked.clear();
        return;
    }
    chunk.original = ranked;
    std::sort(ranked.begin(), ranked.end(), before);
    fill(run, chunk, ranked);
}

void assembleResult(const SearchRun& run, SearchResult& result) {
    int64_t total = 0;
    for (const ChunkResult& chunk : run.chunks) total += chunk.total;
    result.items.reserve(static_cast<size_t>(total));
    std::vector<Ranked> merged;
    if (total <= run.tuning.fullSortLimit) {
        // A chunk that kept only its top is sorted whole now; its candidate order is not needed again.
        for (ChunkResult& chunk : run.chunks) {
            if (chunk.sortedCount == chunk.total) continue;
            std::sort(chunk.original.begin(), chunk.original.end(),
                      [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); });
            fill(run, chunk, chunk.original);
        }
        merged = mergeTop(run, total);
    } else {
        merged = mergeTop(run, run.tuning.topCount);
    }
    for (const Ranked& r : merged) result.items.push_back(r.id);
    if (run.options.sort == SortKey::relevance) {
        result.scores.reserve(merged.size());
        for (const Ranked& r : merged) result.scores.push_back(r.score);
    }
    result.sortedCount = static_cast<int64_t>(merged.size());
    result.total = total;
    if (total > run.tuning.fullSortLimit) appendRestById(run, merged, result);
}

}  // namespace nuvra
