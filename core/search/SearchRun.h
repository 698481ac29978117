#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "search/AtomTest.h"
#include "search/SearchPlan.h"
#include "search/Searcher.h"

namespace nuvra {

// The next chunk to take in each pass and stage. Workers take one chunk at a time, so one that starts
// late (its processor parked by the machine) or meets the slow chunks leaves the rest to the others
// instead of holding the whole search up, as handing each worker every n-th chunk did.
struct ChunkClaims {
    std::atomic<int64_t> list{0};
    std::atomic<int64_t> grade{0};
    std::atomic<int64_t> prefixes{0};
    std::atomic<int64_t> rest{0};

    // The next chunk of `next`'s pass or stage; the chunk count or more when none is left.
    static int64_t take(std::atomic<int64_t>& next) { return next.fetch_add(1, std::memory_order_relaxed); }
};

// One search split into chunks of candidates: what its workers share and what each chunk leaves behind.
// Candidate generation (CandidateScan) tests the entries of a chunk; result assembly (ResultAssembly)
// orders each chunk and merges the chunks into the result.

using SearchClock = std::chrono::steady_clock;

struct ChunkResult {
    std::vector<uint32_t> items;
    std::vector<int32_t> scores;
    int64_t sortedCount = 0;
    int64_t total = 0;
    // Every match of the chunk in candidate order, kept only when assembly may need more than the
    // chunk's sorted prefix (see ResultAssembly::keepsCandidateOrder).
    std::vector<Ranked> original;
    // A listed search's candidates (see SearchRun::listFirst), each list ascending: the live entries
    // whose name starts with the needle, those whose name holds it further on, and apart the few that
    // only an alternate name may make a match (once graded, the matches among them). They replace
    // `original` when the chunk is graded against the floor.
    std::vector<uint32_t> startMatches;
    std::vector<uint32_t> nameMatches;
    std::vector<uint32_t> altOnly;
    // A listed negated word's chunk: the entries of its range that are no match, ascending (first the
    // names holding the word, once graded also the dead entries and the failed alternate candidates);
    // `altOnly` holds the names an alternate may take out.
    std::vector<uint32_t> excluded;
    uint32_t rangeFirst = 0, rangeEnd = 0;  // the entries graded: all but those excluded match
    // The matches the listing is sure of, whatever the grading finds.
    int64_t certain = 0;
};

struct SearchRun {
    const SearchOptions& options;
    const IndexStore& store;
    const SearchPlan& plan;
    const SearchTuning& tuning;
    const CancelCheck& isCancelled;
    const SearchResult* previous;  // only when narrowing
    bool simple = false;
    // The query is one negated plain word ("!tmp"): every entry but the few whose name holds it.
    bool negatedWord = false;
    // The negated word only stands for a query whose every clause holds everywhere ("regex:^"): no name
    // holds it, so none is looked for.
    bool everyEntry = false;
    int64_t chunkSize = 0;
    int64_t candidateCount = 0;
    uint32_t now = 0;
    SearchClock::time_point deadline = SearchClock::time_point::max();
    std::vector<ChunkResult>& chunks;
    // A one-word search, or a negated word, over the whole store lists every chunk's candidates (or
    // exceptions) before grading any: their count, known before the first score, tells whether only
    // the head of the result will be sorted.
    bool listFirst = false;
    // More listed matches than one full sort takes: a chunk grades its matches against `floor`, and
    // only those that may still reach the result's head get an exact score.
    bool bounded = false;
    // Only the head is wanted (SearchTuning::topOnly) of a one-word search: it is listed and bounded
    // whatever its count, and no match beyond the head is collected.
    bool topOnly = false;
    // ... and the needle short, in many names (see inManyNames): the first pass lists only the names
    // that start with it, and the rest stage lists the others only while the floor lets them into the
    // head. A longer needle is listed whole by the arena scan, cheaper than reading every name's first
    // bytes when it is rare.
    bool startsOnly = false;
    // A score some worker's heap holds `topCount` matches at or above: a match scoring below it cannot
    // be in the result's head. Raised by any worker, read by all.
    std::atomic<int32_t>* floor = nullptr;
    // How many workers share the passes (and the assembly of a bounded result).
    int64_t workers = 1;
    // The chunks not yet taken by a worker, in each pass and stage.
    ChunkClaims* claims = nullptr;

    // Chunk c's entries when not narrowing: ids first ..< end, the root (id 0) never among them.
    std::pair<uint32_t, uint32_t> entryRange(int64_t c) const {
        const auto first = static_cast<uint32_t>(c * chunkSize + 1);
        return {first, static_cast<uint32_t>(std::min<int64_t>(first + chunkSize, store.count()))};
    }

    // Relevance, the common order, compares inline: the per-chunk heaps call this once per match.
    bool before(const Ranked& a, const Ranked& b) const {
        if (options.sort == SortKey::relevance) return a.score != b.score ? a.score > b.score : a.id < b.id;
        return better(a, b, options, store);
    }
};

// Keeps the best `limit` entries in a binary heap whose root is the worst kept one.
template <typename Before>
void pushTop(std::vector<Ranked>& heap, const Ranked& entry, size_t limit, const Before& before) {
    if (heap.size() < limit) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), before);
    } else if (limit > 0 && before(entry, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), before);
        heap.back() = entry;
        std::push_heap(heap.begin(), heap.end(), before);
    }
}

// The first position from `from` on in ascending `ids` whose id is not below `id`, stepping out 1, 2,
// 4 ... before the binary search: merging a sparse list into a dense one, the next id is usually a few
// places ahead, where a search over the whole rest took 17 steps.
inline size_t gallop(const std::vector<uint32_t>& ids, size_t from, uint32_t id) {
    size_t low = from, step = 1;
    while (low + step < ids.size() && ids[low + step] < id) {
        low += step;
        step *= 2;
    }
    const auto first = ids.begin() + static_cast<ptrdiff_t>(low);
    const auto last = ids.begin() + static_cast<ptrdiff_t>(std::min(ids.size(), low + step + 1));
    return static_cast<size_t>(std::lower_bound(first, last, id) - ids.begin());
}

// How a worker's part of the search ended.
enum class WorkerEnd : uint8_t { finished, outOfTime, cancelled };

// What a pass of the workers over the chunks does: a listed search lists every chunk's candidates in a
// first pass and grades them in a second; any other search does both in one.
enum class ScanPass : uint8_t { list, grade };

// Runs worker `worker` over the chunks it takes from `run.claims` until none is left: tests their
// candidates and leaves each chunk ordered in `run.chunks`. A worker out of time keeps what its current
// chunk found. A bounded search's worker keeps its head in chunk `worker`.
WorkerEnd scanChunks(const SearchRun& run, int64_t worker, ScanPass pass);

// A bounded search grades a worker's chunks in two stages: first the names that start with the needle,
// the likeliest head, which raise the floor at once; then the others against that floor.
enum class FloorStage : uint8_t { prefixes, rest };

// Grades one stage of a bounded search's chunk into the worker's heap (`scratch.heap`), which spans all
// its chunks; the prefix stage also tests the chunk's alternate-name candidates through the general
// path. Sets the chunk's total; its sorted prefix stays empty until settleHead. `stop` is asked between
// blocks; when it answers true the chunk keeps every listed match, and the call returns true.
bool gradeAgainstFloor(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk, FloorStage stage,
                       const std::function<bool()>& stop, const CancelCheck& stopCheck);

// Whether the worker's head, or the shared floor, is better than any name holding the needle without
// starting with it, or matched through an alternate name alone, can score: the rest stage then grades
// nothing.
bool insideOutOfReach(const SearchRun& run, const HeadPool& head);

// Hands the worker's heap, sorted, to `chunk` as its sorted prefix: any of the worker's chunks, for
// assembly merges the chunks' prefixes whichever chunk holds them.
void settleHead(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk);

// Grades a bounded negated word's chunk into the worker's heap: every live entry of its range but the
// listed exceptions matches, with the score of a match without a bonus, and only those that beat the
// heap's worst and the floor are kept. The alternate candidates go through the general path. Records
// the chunk's exclusions and total. Returns true when stopped; the chunk then keeps what it graded.
bool gradeNegatedAgainstFloor(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk, uint32_t first,
                              uint32_t end, const std::function<bool()>& stop, const CancelCheck& stopCheck);

// Orders one chunk's matches (`scratch.ranked`, in candidate order) into `chunk`, with the worker's
// `scratch.heap` and `scratch.scoreCounts` as room.
void orderChunk(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk);

// Merges the ordered chunks into `result`'s items, scores and counts.
void assembleResult(const SearchRun& run, SearchResult& result);

}  // namespace nuvra
