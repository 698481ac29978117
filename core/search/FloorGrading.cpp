#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "index/IndexStore.h"
#include "search/SearchRun.h"
#include "vorn_match.h"

namespace nuvra {

namespace {

// The worker's worst kept score once it has selected a head, or the shared floor when that is higher: a
// name scoring below either cannot reach the result's head.
int32_t currentFloor(const SearchRun& run, const HeadPool& head) {
    return std::max(run.floor->load(std::memory_order_relaxed), head.worst());
}

// Shares the worker's worst kept score, once it has one.
void raiseFloor(const SearchRun& run, const HeadPool& head) {
    const int32_t proven = head.worst();
    if (proven == INT32_MIN) return;
    int32_t seen = run.floor->load(std::memory_order_relaxed);
    while (seen < proven && !run.floor->compare_exchange_weak(seen, proven, std::memory_order_relaxed)) {
    }
}

}  // namespace

// A name matched through an alternate name alone scores the alternate's bonus where one holding the
// needle scores its quality, with the same other terms: the bound of the names holding the needle
// inside bounds them too.
static_assert(VORN_RELEVANCE_PINYIN_PREFIX_BONUS <= VORN_RELEVANCE_QUALITY_BASE + 2 * VORN_RELEVANCE_QUALITY_STEP &&
              VORN_RELEVANCE_ALTERNATE_BONUS <= VORN_RELEVANCE_QUALITY_BASE + 2 * VORN_RELEVANCE_QUALITY_STEP);

bool insideOutOfReach(const SearchRun& run, const HeadPool& head) {
    return VORN_SCORE_INSIDE_MAX < currentFloor(run, head);
}

bool gradeAgainstFloor(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk, FloorStage stage,
                       const std::function<bool()>& stop, const CancelCheck& stopCheck) {
    const IndexStore& store = run.store;
    const SearchOptions& options = run.options;
    const HotAtom& atom = run.plan.atoms[0];
    const auto before = [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); };
    HeadPool& head = scratch.head;

    // A top-only search lists them with the rest, once the prefixes have set the floor (listRest).
    const FloorStage alternates = run.startsOnly ? FloorStage::rest : FloorStage::prefixes;
    if (stage == alternates) {
        // The few names without the needle that an alternate name may match: the general path decides.
        size_t kept = 0;
        for (const uint32_t id : chunk.altOnly) {
            if (!store.isLive(id)) continue;
            if (options.kind && store.kind()[id] != *options.kind) continue;
            const std::optional<int32_t> score =
                evaluateClauses(run.plan, id, options, store, run.now, scratch, /*scoreNeeded=*/true, stopCheck);
            if (scratch.cancelled) return true;
            if (!score) continue;
            chunk.altOnly[kept++] = id;
            head.offer(Ranked{id, *score}, before);
        }
        chunk.altOnly.resize(kept);
        chunk.total = static_cast<int64_t>(chunk.startMatches.size() + chunk.nameMatches.size() + kept);
    }

    // Once the head is better than any name can score with the needle inside it, the kernel would skip
    // every name of this stage one by one: for a one-letter needle that was most of the store.
    if (stage == FloorStage::rest && insideOutOfReach(run, head)) return false;

    if (scratch.scoreOut.size() < static_cast<size_t>(searchBlockEntries))
        scratch.scoreOut.resize(static_cast<size_t>(searchBlockEntries));
    int32_t* scores = scratch.scoreOut.data();
    const std::vector<uint32_t>& listed = stage == FloorStage::prefixes ? chunk.startMatches : chunk.nameMatches;
    const uint32_t* ids = listed.data();
    const int64_t count = static_cast<int64_t>(listed.size());
    for (int64_t graded = 0; graded < count;) {
        // A search stopped here keeps every listed match, its head only those graded so far.
        if (graded > 0 && stop()) return true;
        const int64_t n = std::min(searchBlockEntries, count - graded);
        vorn_score_name_floor(ids + graded, static_cast<uint64_t>(n), store.names(), store.nameOff(), store.flags(),
                              store.kind(), store.depth(), store.mtime(), atom.bytes,
                              static_cast<uint64_t>(atom.length), atom.caseSensitive ? 1 : 0, run.now,
                              currentFloor(run, head), stage == FloorStage::prefixes ? 1 : 0, scores);
        for (int64_t k = 0; k < n; ++k) {
            // Every listed name holds the needle, so it grades 1 at least: only the floor or the stage
            // skips it.
            if (scores[k] == VORN_SCORE_SKIPPED) continue;
            head.offer(Ranked{ids[graded + k], scores[k]}, before);
        }
        graded += n;
    }
    // Once a stage of a chunk, not at every block: the selection makes the worst kept score exact, so
    // that the next chunk's names are bounded against the head so far.
    if (head.size() > head.limit()) head.trim(before);
    raiseFloor(run, head);
    return false;
}

void settleHead(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk) {
    std::vector<Ranked>& heap = scratch.heap;
    scratch.head.takeSorted([&run](const Ranked& a, const Ranked& b) { return run.before(a, b); }, heap);
    chunk.sortedCount = static_cast<int64_t>(heap.size());
    chunk.items.resize(heap.size());
    chunk.scores.resize(heap.size());
    for (size_t k = 0; k < heap.size(); ++k) {
        chunk.items[k] = heap[k].id;
        chunk.scores[k] = heap[k].score;
    }
    heap.clear();
}

bool gradeNegatedAgainstFloor(const SearchRun& run, SearchScratch& scratch, ChunkResult& chunk, uint32_t first,
                              uint32_t end, const std::function<bool()>& stop, const CancelCheck& stopCheck) {
    const IndexStore& store = run.store;
    const SearchOptions& options = run.options;
    const auto before = [&run](const Ranked& a, const Ranked& b) { return run.before(a, b); };
    HeadPool& head = scratch.head;
    const uint8_t* const flags = store.flags();
    const uint8_t* const kinds = store.kind();
    const uint8_t* const depths = store.depth();
    const uint32_t* const mtimes = store.mtime();
    const uint32_t now = run.now;
    const int kindWanted = options.kind ? int{*options.kind} : -1;
    // The entries that are no match, found in order; the holders of the word are the first of them.
    std::vector<uint32_t>& excluded = scratch.merged;
    excluded.clear();
    const uint32_t* holder = chunk.excluded.data();
    const uint32_t* const holdersEnd = holder + chunk.excluded.size();
    const uint32_t* doubt = chunk.altOnly.data();
    const uint32_t* const doubtsEnd = doubt + chunk.altOnly.size();
    chunk.rangeFirst = first;
    chunk.rangeEnd = first;
    int64_t matched = 0;
    bool stopped = false;
    for (uint32_t b = first; b < end; b += static_cast<uint32_t>(searchBlockEntries)) {
        if (b > first && stop()) {
            stopped = true;
            break;
        }
        const uint32_t blockEnd = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), end);
        // Below this nothing scores its way into the head; ids come in ascending order, so a tie with the
        // worst kept loses too.
        const auto floorAbove = [&] {
            const int32_t worst = head.worst();
            return std::max(run.floor->load(std::memory_order_relaxed), worst == INT32_MIN ? worst : worst + 1);
        };
        int32_t floor = floorAbove();
        uint32_t nextHolder = holder != holdersEnd ? *holder : noEntry;
        uint32_t nextDoubt = doubt != doubtsEnd ? *doubt : noEntry;
        for (uint32_t id = b; id < blockEnd; ++id) {
            const uint8_t f = flags[id];
            const bool plain = id != nextHolder && id != nextDoubt && !(f & VornFlag::deleted) &&
                               (kindWanted < 0 || kinds[id] == kindWanted);
            int32_t score;
            if (plain) [[likely]] {
                score =
                    static_cast<int32_t>(Relevance::noBonusBase + entryTerm(f, kinds[id], depths[id], mtimes[id], now));
            } else {
                const bool held = id == nextHolder, doubted = id == nextDoubt;
                if (held) nextHolder = ++holder != holdersEnd ? *holder : noEntry;
                if (doubted) nextDoubt = ++doubt != doubtsEnd ? *doubt : noEntry;
                if (held || (f & VornFlag::deleted) || (kindWanted >= 0 && kinds[id] != kindWanted)) {
                    excluded.push_back(id);
                    continue;
                }
                const std::optional<int32_t> general =
                    evaluateClauses(run.plan, id, options, store, now, scratch, /*scoreNeeded=*/true, stopCheck);
                if (scratch.cancelled) return true;
                if (!general) {
                    excluded.push_back(id);
                    continue;
                }
                score = *general;
            }
            ++matched;
            if (score < floor) [[likely]]
                continue;
            const int32_t worst = head.worst();
            head.offer(Ranked{id, score}, before);
            if (head.worst() != worst) floor = floorAbove();
        }
        chunk.rangeEnd = blockEnd;
        raiseFloor(run, head);
    }
    chunk.excluded.assign(excluded.begin(), excluded.end());
    chunk.total = matched;
    return stopped;
}

}  // namespace nuvra
