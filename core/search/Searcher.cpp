#include "search/Searcher.h"

#include <algorithm>
#include <chrono>

#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "index/IndexStore.h"
#include "search/AtomTest.h"
#include "search/SearchPlan.h"
#include "vorn_match.h"

namespace nuvra {

bool better(const Ranked& a, const Ranked& b, const SearchOptions& options, const IndexStore& store) {
    switch (options.sort) {
        case SortKey::relevance:
            if (a.score != b.score) return a.score > b.score;
            break;
        case SortKey::name: {
            const std::string_view left = store.nameBytes(a.id), right = store.nameBytes(b.id);
            const int order = vorn_name_compare(left.data(), left.size(), right.data(), right.size());
            if (order != 0) return options.ascending ? order < 0 : order > 0;
            break;
        }
        case SortKey::modified: {
            const uint32_t left = store.mtime()[a.id], right = store.mtime()[b.id];
            if (left != right) return options.ascending ? left < right : left > right;
            break;
        }
        case SortKey::size: {
            const uint64_t left = IndexStore::decodeSize(store.sizeC()[a.id]);
            const uint64_t right = IndexStore::decodeSize(store.sizeC()[b.id]);
            if (left != right) return options.ascending ? left < right : left > right;
            break;
        }
    }
    return a.id < b.id;
}

namespace {

using Clock = std::chrono::steady_clock;

struct ChunkResult {
    std::vector<uint32_t> items;
    std::vector<int32_t> scores;
    int64_t sortedCount = 0;
    int64_t total = 0;
    std::vector<Ranked> original;  // every match of the chunk, in candidate order
};

struct MergeHead {
    int64_t block = 0;
    int64_t position = 0;
    Ranked entry;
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

struct Run {
    const SearchOptions& options;
    const IndexStore& store;
    const SearchPlan& plan;
    const SearchTuning& tuning;
    const CancelCheck& isCancelled;
    const SearchResult* previous;  // only when narrowing
    bool simple = false;
    int64_t chunkSize = 0;
    int64_t candidateCount = 0;  // N
    uint32_t now = 0;
    std::vector<ChunkResult>& chunks;

    // Relevance, the common order, compares inline: the per-chunk heaps call this once per match.
    bool before(const Ranked& a, const Ranked& b) const {
        if (options.sort == SortKey::relevance) return a.score != b.score ? a.score > b.score : a.id < b.id;
        return better(a, b, options, store);
    }

    // Between blocks: this worker's byte first, then the caller.
    bool stop(SearchScratch& scratch) const {
        if (scratch.cancelled) return true;
        if (isCancelled()) scratch.cancelled = true;
        return scratch.cancelled;
    }

    bool needsScanOut() const {
        const bool preFiltered = plan.allowedKinds != allKindsMask || plan.requiredPath || options.kind;
        return plan.hasDrivers || (!previous && preFiltered) || (previous && simple);
    }

    // Returns this worker's cancellation byte.
    bool work(int64_t worker, int64_t workers) const {
        SearchScratch scratch(plan, chunkSize);
        if (needsScanOut()) scratch.scanOut.resize(static_cast<size_t>(searchBlockEntries));
        if (plan.hasDrivers || previous || simple) scratch.candidates.reserve(static_cast<size_t>(chunkSize));
        const int64_t chunkCount = static_cast<int64_t>(chunks.size());
        for (int64_t c = worker; c < chunkCount; c += workers) {
            scratch.ranked.clear();
            if (processChunk(c, scratch)) return true;
            order(scratch, chunks[static_cast<size_t>(c)]);
            if (stop(scratch)) return true;
        }
        return false;
    }

    // Tests the ids and appends the matches to `scratch.ranked`; true when cancelled.
    bool test(const uint32_t* ids, int64_t count, SearchScratch& scratch) const {
        if (simple) return scoreSimpleName(plan.atoms[0], ids, count, plan, options, store, now, scratch, isCancelled);
        const bool scoreNeeded = options.sort == SortKey::relevance;
        const uint8_t* flags = store.flags();
        const uint8_t* kinds = store.kind();
        for (int64_t k = 0; k < count; ++k) {
            if (k > 0 && k % searchBlockEntries == 0 && stop(scratch)) return true;
            const uint32_t id = ids[k];
            if (flags[id] & VornFlag::deleted) continue;
            if (options.kind && kinds[id] != *options.kind) continue;
            const std::optional<int32_t> score =
                evaluateClauses(plan, id, options, store, now, scratch, scoreNeeded, isCancelled);
            if (scratch.cancelled) return true;
            if (score) scratch.ranked.push_back(Ranked{id, *score});
        }
        return false;
    }

    bool processChunk(int64_t c, SearchScratch& scratch) const {
        if (previous) {
            const int64_t begin = c * chunkSize;
            const int64_t end = std::min(begin + chunkSize, candidateCount);
            const uint32_t* items = previous->items.data() + begin;
            if (!simple) return test(items, end - begin, scratch);
            const HotAtom& atom = plan.atoms[0];
            const bool keepNonAscii = !(atom.flag || (!options.pinyin && atom.ascii));
            scratch.candidates.clear();
            for (int64_t b = 0; b < end - begin; b += searchBlockEntries) {
                if (b > 0 && stop(scratch)) return true;
                const int64_t n = std::min(searchBlockEntries, end - begin - b);
                const uint64_t kept = vorn_scan_candidates(items + b, static_cast<uint64_t>(n), store.names(),
                                                           store.nameOff(), atom.bytes, atom.length, atom.flag ? 1 : 0,
                                                           keepNonAscii ? 1 : 0, scratch.scanOut.data());
                scratch.candidates.insert(scratch.candidates.end(), scratch.scanOut.data(),
                                          scratch.scanOut.data() + kept);
            }
            return test(scratch.candidates.data(), static_cast<int64_t>(scratch.candidates.size()), scratch);
        }
        const uint32_t e0 = static_cast<uint32_t>(c * chunkSize + 1);
        const uint32_t e1 = static_cast<uint32_t>(std::min<int64_t>(e0 + chunkSize, store.count()));
        if (plan.hasDrivers) {
            if (generateCandidates(e0, e1, scratch)) return true;
            return test(scratch.candidates.data(), static_cast<int64_t>(scratch.candidates.size()), scratch);
        }
        uint32_t kindMask = plan.allowedKinds;
        if (options.kind) kindMask &= *options.kind < 16 ? (1u << *options.kind) : 0u;
        const bool everything = kindMask == allKindsMask && !plan.requiredPath;
        for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop(scratch)) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            uint32_t* ids = scratch.scanOut.data();
            int64_t n;
            if (everything) {
                // The block's ids in order; candidates doubles as the buffer since nothing else uses it here.
                scratch.candidates.resize(end - b);
                for (uint32_t id = b; id < end; ++id) scratch.candidates[id - b] = id;
                ids = scratch.candidates.data();
                n = end - b;
            } else {
                n = static_cast<int64_t>(
                    vorn_filter_entries(b, end, store.flags(), store.kind(), kindMask, plan.requiredPath, ids));
            }
            if (test(ids, n, scratch)) return true;
        }
        return false;
    }

    // The sorted set of ids in e0 ..< e1 whose name (or one of whose alternate names) holds a driver.
    bool generateCandidates(uint32_t e0, uint32_t e1, SearchScratch& scratch) const {
        const size_t streamCount = plan.drivers.size() * 2;
        if (scratch.streams.size() < streamCount) scratch.streams.resize(streamCount);
        size_t used = 0;
        uint32_t* out = scratch.scanOut.data();
        for (const DriverNeedle& driver : plan.drivers) {
            std::vector<uint32_t>& stream = scratch.streams[used++];
            stream.clear();
            for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
                if (b > e0 && stop(scratch)) return true;
                const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
                uint32_t resume = end;
                const uint64_t n = vorn_scan_entries(store.names(), store.nameOff(), b, end, driver.bytes.data(),
                                                     driver.bytes.size(), driver.caseSensitive ? 1 : 0, out,
                                                     static_cast<uint64_t>(searchBlockEntries), &resume);
                stream.insert(stream.end(), out, out + n);
            }
            if (!driver.scanAlt || store.altCount() == 0) continue;
            std::vector<uint32_t>& alt = scratch.streams[used++];
            alt.clear();
            const uint32_t* owner = store.altOwner();
            const int64_t altCount = store.altCount();
            const uint32_t a0 = static_cast<uint32_t>(std::lower_bound(owner, owner + altCount, e0) - owner);
            const uint32_t a1 = static_cast<uint32_t>(std::lower_bound(owner, owner + altCount, e1) - owner);
            for (uint32_t b = a0; b < a1; b += static_cast<uint32_t>(searchBlockEntries)) {
                if (b > a0 && stop(scratch)) return true;
                const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), a1);
                uint32_t resume = end;
                const uint64_t n =
                    vorn_scan_entries(store.altNames(), store.altOff(), b, end, driver.bytes.data(),
                                      driver.bytes.size(), 0, out, static_cast<uint64_t>(searchBlockEntries), &resume);
                for (uint64_t k = 0; k < n; ++k) alt.push_back(owner[out[k]]);
            }
        }
        return mergeStreams(used, scratch);
    }

    bool mergeStreams(size_t used, SearchScratch& scratch) const {
        std::vector<uint32_t>& candidates = scratch.candidates;
        candidates.clear();
        if (used == 1) {
            candidates.assign(scratch.streams[0].begin(), scratch.streams[0].end());
            return false;
        }
        scratch.positions.assign(used, 0);
        for (int64_t steps = 1;; ++steps) {
            if (steps % searchBlockEntries == 0 && stop(scratch)) return true;
            uint32_t smallest = noEntry;
            for (size_t s = 0; s < used; ++s) {
                const std::vector<uint32_t>& stream = scratch.streams[s];
                const size_t at = static_cast<size_t>(scratch.positions[s]);
                if (at < stream.size()) smallest = std::min(smallest, stream[at]);
            }
            if (smallest == noEntry) return false;
            candidates.push_back(smallest);
            for (size_t s = 0; s < used; ++s) {
                const std::vector<uint32_t>& stream = scratch.streams[s];
                int64_t& at = scratch.positions[s];
                while (static_cast<size_t>(at) < stream.size() && stream[static_cast<size_t>(at)] == smallest) ++at;
            }
        }
    }

    void order(SearchScratch& scratch, ChunkResult& chunk) const {
        const auto before = [this](const Ranked& a, const Ranked& b) { return this->before(a, b); };
        std::vector<Ranked>& ranked = scratch.ranked;
        chunk.original = ranked;
        chunk.total = static_cast<int64_t>(ranked.size());
        const std::vector<Ranked>* sorted = &ranked;
        if (candidateCount > tuning.fullSortLimit && chunk.total > tuning.chunkTopThreshold) {
            scratch.heap.clear();
            scratch.heap.reserve(static_cast<size_t>(tuning.topCount));
            for (const Ranked& r : ranked) pushTop(scratch.heap, r, static_cast<size_t>(tuning.topCount), before);
            std::sort(scratch.heap.begin(), scratch.heap.end(), before);
            sorted = &scratch.heap;
        } else {
            std::sort(ranked.begin(), ranked.end(), before);
        }
        fill(chunk, *sorted);
    }

    void fill(ChunkResult& chunk, const std::vector<Ranked>& sorted) const {
        chunk.sortedCount = static_cast<int64_t>(sorted.size());
        chunk.items.resize(sorted.size());
        for (size_t k = 0; k < sorted.size(); ++k) chunk.items[k] = sorted[k].id;
        chunk.scores.clear();
        if (options.sort == SortKey::relevance) {
            chunk.scores.resize(sorted.size());
            for (size_t k = 0; k < sorted.size(); ++k) chunk.scores[k] = sorted[k].score;
        }
    }

    void sortCompletely(ChunkResult& chunk) const {
        std::vector<Ranked> all = chunk.original;
        std::sort(all.begin(), all.end(), [this](const Ranked& a, const Ranked& b) { return before(a, b); });
        fill(chunk, all);
    }

    std::vector<Ranked> mergeTop(int64_t limit) const {
        const auto after = [this](const MergeHead& a, const MergeHead& b) { return before(b.entry, a.entry); };
        std::vector<MergeHead> heap;
        for (size_t c = 0; c < chunks.size(); ++c) {
            const ChunkResult& chunk = chunks[c];
            if (chunk.sortedCount == 0) continue;
            heap.push_back(MergeHead{static_cast<int64_t>(c), 0,
                                     Ranked{chunk.items[0], chunk.scores.empty() ? 0 : chunk.scores[0]}});
        }
        std::make_heap(heap.begin(), heap.end(), after);
        std::vector<Ranked> merged;
        merged.reserve(static_cast<size_t>(std::max<int64_t>(limit, 0)));
        while (static_cast<int64_t>(merged.size()) < limit && !heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            MergeHead& head = heap.back();
            merged.push_back(head.entry);
            const ChunkResult& chunk = chunks[static_cast<size_t>(head.block)];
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

    void assemble(SearchResult& result) {
        int64_t total = 0;
        for (const ChunkResult& chunk : chunks) total += chunk.total;
        const bool scoring = options.sort == SortKey::relevance;
        result.items.reserve(static_cast<size_t>(total));
        std::vector<Ranked> merged;
        if (total <= tuning.fullSortLimit) {
            for (ChunkResult& chunk : chunks)
                if (chunk.sortedCount < chunk.total) sortCompletely(chunk);
            merged = mergeTop(total);
        } else {
            merged = mergeTop(tuning.topCount);
        }
        for (const Ranked& r : merged) result.items.push_back(r.id);
        if (scoring) {
            result.scores.reserve(merged.size());
            for (const Ranked& r : merged) result.scores.push_back(r.score);
        }
        result.sortedCount = static_cast<int64_t>(merged.size());
        result.total = total;
        if (total <= tuning.fullSortLimit) return;

        // The rest follows by ascending id. Without narrowing the chunks' candidates already come in that
        // order; a narrowed search inherits the previous result's order, so its ids are collected first.
        std::vector<uint8_t> marker(static_cast<size_t>(store.count()), 0);
        constexpr uint8_t inTop = 2, pending = 1;
        for (const Ranked& r : merged) marker[r.id] = inTop;
        if (!previous) {
            for (const ChunkResult& chunk : chunks)
                for (const Ranked& r : chunk.original)
                    if (marker[r.id] != inTop) result.items.push_back(r.id);
            return;
        }
        for (const ChunkResult& chunk : chunks)
            for (const Ranked& r : chunk.original)
                if (marker[r.id] != inTop) marker[r.id] = pending;
        for (size_t id = 0; id < marker.size(); ++id)
            if (marker[id] == pending) result.items.push_back(static_cast<uint32_t>(id));
    }
};

uint32_t currentSeconds() {
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return IndexStore::clampTime(seconds);
}

double millisecondsSince(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

bool isSimple(const Query& query, const SearchOptions& options) {
    if (options.sort != SortKey::relevance || query.clauses.size() != 1) return false;
    const Clause& clause = query.clauses[0];
    if (clause.alternatives.size() != 1 || clause.alternatives[0].negated) return false;
    const auto* name = clause.alternatives[0].matcher.get<Matcher::Name>();
    return name && !name->needle.empty();
}

// The newest files of the user's own area: what an empty search field shows.
std::shared_ptr<SearchResult> recent(const Query& query, const SearchOptions& options,
                                     const std::shared_ptr<const IndexStore>& storePtr, Clock::time_point started,
                                     int64_t limit, const CancelCheck& isCancelled) {
    const IndexStore& store = *storePtr;
    const uint8_t* flags = store.flags();
    const uint8_t* kinds = store.kind();
    const uint32_t* mtime = store.mtime();
    const auto newer = [mtime](const Ranked& a, const Ranked& b) {
        if (mtime[a.id] != mtime[b.id]) return mtime[a.id] > mtime[b.id];
        return a.id < b.id;
    };
    constexpr uint8_t excluded = VornFlag::hidden | VornFlag::deleted | VornFlag::noise | VornFlag::inPackage;
    std::vector<Ranked> heap;
    heap.reserve(static_cast<size_t>(limit));
    const int64_t count = store.count();
    for (int64_t b = 1; b < count; b += searchBlockEntries) {
        if (b > 1 && isCancelled()) return nullptr;
        const int64_t end = std::min(b + searchBlockEntries, count);
        for (int64_t id = b; id < end; ++id) {
            const uint8_t f = flags[id];
            if (!(f & VornFlag::userArea) || (f & excluded)) continue;
            if (kinds[id] == static_cast<uint8_t>(Kind::folder)) continue;
            if (options.kind && kinds[id] != *options.kind) continue;
            pushTop(heap, Ranked{static_cast<uint32_t>(id), 0}, static_cast<size_t>(limit), newer);
        }
    }
    std::sort(heap.begin(), heap.end(), newer);
    if (isCancelled()) return nullptr;
    auto result = std::make_shared<SearchResult>();
    result->store = storePtr;
    result->query = query;
    for (const Ranked& r : heap) result->items.push_back(r.id);
    result->total = result->sortedCount = static_cast<int64_t>(heap.size());
    result->options = options;
    result->storeVersion = store.version();
    result->elapsedMs = millisecondsSince(started);
    result->createdAt = std::chrono::system_clock::now();
    return result;
}

}  // namespace

bool Searcher::canNarrow(const Query& query, const SearchOptions& options, const IndexStore& store,
                         const SearchResult& previous) {
    if (previous.store.get() != &store || previous.storeVersion != store.version()) return false;
    if (previous.options.kind != options.kind || previous.options.pinyin != options.pinyin) return false;
    const size_t p = previous.query.clauses.size();
    if (p == 0 || previous.query.isTimeDependent() || query.clauses.size() < p) return false;
    for (size_t i = 0; i < p; ++i) {
        const Clause& before = previous.query.clauses[i];
        const Clause& after = query.clauses[i];
        if (before.alternatives.size() != 1 || after.alternatives.size() != 1) return false;
        const Atom& a = before.alternatives[0];
        const Atom& b = after.alternatives[0];
        if (a.negated || b.negated) return false;
        const auto* old = a.matcher.get<Matcher::Name>();
        const auto* now = b.matcher.get<Matcher::Name>();
        if (!old || !now || old->caseSensitive != now->caseSensitive || old->needle.empty()) return false;
        if (!old->caseSensitive && isAscii(old->needle) && !isAscii(now->needle)) return false;
        if (now->needle.find(old->needle) == std::string::npos) return false;
    }
    return true;
}

std::shared_ptr<const SearchResult> Searcher::search(const Query& query, const SearchOptions& options,
                                                     const std::shared_ptr<const IndexStore>& storePtr,
                                                     const SearchResult* previous,
                                                     const CancelCheck& isCancelled) const {
    const Clock::time_point started = Clock::now();
    const IndexStore& store = *storePtr;
    return store.read([&]() -> std::shared_ptr<const SearchResult> {
        if (isCancelled()) return nullptr;
        if (query.isEmpty()) return recent(query, options, storePtr, started, tuning_.recentCount, isCancelled);

        const bool narrowing = previous && canNarrow(query, options, store, *previous);
        const int64_t n = narrowing ? static_cast<int64_t>(previous->items.size()) : store.count() - 1;
        const SearchPlan plan = makePlan(query, store, options.pinyin);

        const int64_t processors = tuning_.workers > 0 ? tuning_.workers : std::max(1, activeProcessorCount());
        const int64_t minChunk = std::max<int64_t>(tuning_.minChunkEntries, 1);
        int64_t chunkSize = minChunk;
        if (!narrowing && store.count() / (4 * processors) > minChunk) chunkSize = store.count() / (4 * processors);
        const int64_t chunkCount = n > 0 ? (n + chunkSize - 1) / chunkSize : 0;

        auto result = std::make_shared<SearchResult>();
        result->store = storePtr;
        result->query = query;
        result->options = options;
        result->isNarrowed = narrowing;
        result->storeVersion = store.version();
        if (chunkCount == 0) {
            result->elapsedMs = millisecondsSince(started);
            result->createdAt = std::chrono::system_clock::now();
            return result;
        }

        std::vector<ChunkResult> chunks(static_cast<size_t>(chunkCount));
        Run run{options,
                store,
                plan,
                tuning_,
                isCancelled,
                narrowing ? previous : nullptr,
                isSimple(query, options),
                chunkSize,
                n,
                currentSeconds(),
                chunks};
        const int64_t workers = std::min(processors, chunkCount);
        std::vector<uint8_t> cancelledByWorker(static_cast<size_t>(workers), 0);
        concurrentPerform(static_cast<size_t>(workers),
                          [&](size_t w) { cancelledByWorker[w] = run.work(static_cast<int64_t>(w), workers) ? 1 : 0; });
        // A worker that stopped early left chunks unprocessed: the whole result is discarded.
        for (uint8_t cancelled : cancelledByWorker)
            if (cancelled) return nullptr;
        if (isCancelled()) return nullptr;

        run.assemble(*result);
        result->elapsedMs = millisecondsSince(started);
        if (isCancelled()) return nullptr;
        result->createdAt = std::chrono::system_clock::now();
        return result;
    });
}

}  // namespace nuvra
