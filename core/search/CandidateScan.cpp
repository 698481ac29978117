#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "index/IndexStore.h"
#include "search/SearchRun.h"
#include "vorn_match.h"

namespace nuvra {

namespace {

// Eight bytes at a time, the last eight overlapping: called for nearly every entry by "!tmp".
inline bool hasHighByte(const char* s, uint32_t length) {
    constexpr uint64_t high = 0x8080808080808080ull;
    uint64_t word;
    if (length >= 8) {
        for (uint32_t i = 0; i + 8 <= length; i += 8) {
            std::memcpy(&word, s + i, 8);
            if (word & high) return true;
        }
        std::memcpy(&word, s + length - 8, 8);
        return (word & high) != 0;
    }
    for (uint32_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    return false;
}

// One worker's candidate generation: for each of its chunks, the ids worth testing (all entries, a
// kind or path pre-filter, the occurrences of the plan's driver needles, or the previous result's
// items) and the tests that keep the matches in `scratch_.ranked`.
class CandidateScan {
public:
    // The match and candidate buffers grow with what a chunk finds, never to a chunk's size up front: a
    // chunk is a share of the store (an eighth on two cores), and room for all of it was an allocation
    // proportional to the index on every keystroke (3 MB at 1,000,000 entries for "report", which keeps
    // 2,571 matches).
    explicit CandidateScan(const SearchRun& run) : run_(run), scratch_(run.plan) {
        scratch_.head.reset(static_cast<size_t>(std::max<int64_t>(run.tuning.topCount, 0)));
        // A listed search splits each block's name matches in two halves of the buffer.
        if (needsScanOut()) scratch_.scanOut.resize(static_cast<size_t>(searchBlockEntries * (run.listFirst ? 2 : 1)));
    }

    WorkerEnd scan(int64_t worker, ScanPass pass) {
        if (pass == ScanPass::grade && run_.bounded)
            return run_.negatedWord ? gradeNegatedBounded(worker) : gradeBounded(worker);
        const int64_t chunkCount = static_cast<int64_t>(run_.chunks.size());
        std::atomic<int64_t>& next = pass == ScanPass::list ? run_.claims->list : run_.claims->grade;
        bool first = true;
        for (int64_t c = ChunkClaims::take(next); c < chunkCount; c = ChunkClaims::take(next)) {
            if (!std::exchange(first, false) && stop()) return end();
            ChunkResult& chunk = run_.chunks[static_cast<size_t>(c)];
            if (pass == ScanPass::list) {
                const bool stopped = run_.negatedWord  ? listNegatedChunk(c, chunk)
                                     : run_.startsOnly ? listStarts(c, chunk)
                                                       : listChunk(c, chunk);
                if (stopped) return end();
                continue;
            }
            scratch_.ranked.clear();
            const bool stopped = processChunk(c);
            if (stopped && cancelled_) return WorkerEnd::cancelled;
            // A chunk cut short by the time budget still gives the matches it found.
            orderChunk(run_, scratch_, chunk);
            if (stopped) return end();
        }
        return WorkerEnd::finished;
    }

private:
    // The second pass of a bounded search, in two stages over all chunks, so that the prefixes of the
    // chunks set the floor before the other names are graded. The worker's head goes to chunk `worker`.
    WorkerEnd gradeBounded(int64_t worker) {
        const int64_t chunkCount = static_cast<int64_t>(run_.chunks.size());
        ChunkResult& head = run_.chunks[static_cast<size_t>(worker)];
        bool first = true;
        for (const FloorStage stage : {FloorStage::prefixes, FloorStage::rest}) {
            std::atomic<int64_t>& next = stage == FloorStage::prefixes ? run_.claims->prefixes : run_.claims->rest;
            for (int64_t c = ChunkClaims::take(next); c < chunkCount; c = ChunkClaims::take(next)) {
                ChunkResult& chunk = run_.chunks[static_cast<size_t>(c)];
                const bool before = !std::exchange(first, false) && stop();
                const bool stopped = before || (stage == FloorStage::rest && run_.startsOnly && listRest(c, chunk)) ||
                                     gradeAgainstFloor(
                                         run_, scratch_, chunk, stage, [this] { return stop(); }, stopCheck_);
                if (!stopped) continue;
                if (cancelled_) return WorkerEnd::cancelled;
                // The chunks whose alternate-name candidates were never tested keep their name matches
                // only: this one when it was not begun, and those no worker has taken yet. A top-only
                // result keeps its head alone, and another worker may be listing a chunk's rest.
                if (stage == FloorStage::prefixes && !run_.topOnly) {
                    if (before) keepNameMatchesOnly(chunk);
                    for (int64_t later = ChunkClaims::take(next); later < chunkCount; later = ChunkClaims::take(next))
                        keepNameMatchesOnly(run_.chunks[static_cast<size_t>(later)]);
                }
                settleHead(run_, scratch_, head);
                return WorkerEnd::outOfTime;
            }
        }
        settleHead(run_, scratch_, head);
        return WorkerEnd::finished;
    }

    static void keepNameMatchesOnly(ChunkResult& chunk) {
        chunk.altOnly.clear();
        chunk.total = static_cast<int64_t>(chunk.startMatches.size() + chunk.nameMatches.size());
    }

    // The second pass of a bounded negated word; the worker's head goes to chunk `worker`.
    WorkerEnd gradeNegatedBounded(int64_t worker) {
        const int64_t chunkCount = static_cast<int64_t>(run_.chunks.size());
        WorkerEnd ending = WorkerEnd::finished;
        bool first = true;
        std::atomic<int64_t>& next = run_.claims->grade;
        for (int64_t c = ChunkClaims::take(next); c < chunkCount; c = ChunkClaims::take(next)) {
            const auto [e0, e1] = run_.entryRange(c);
            if ((!std::exchange(first, false) && stop()) ||
                gradeNegatedAgainstFloor(run_, scratch_, run_.chunks[static_cast<size_t>(c)], e0, e1,
                                         [this] { return stop(); }, stopCheck_)) {
                if (cancelled_) return WorkerEnd::cancelled;
                ending = WorkerEnd::outOfTime;
                break;
            }
        }
        settleHead(run_, scratch_, run_.chunks[static_cast<size_t>(worker)]);
        return ending;
    }

    // The caller's cancellation, then the search's deadline. Called between blocks and, through
    // `stopCheck_`, from inside long regular-expression matches.
    bool stopRequested() {
        if (run_.isCancelled()) {
            cancelled_ = true;
            return true;
        }
        return SearchClock::now() >= run_.deadline;
    }

    WorkerEnd end() const { return cancelled_ ? WorkerEnd::cancelled : WorkerEnd::outOfTime; }

    // Between blocks: this worker's byte first, then the caller and the clock.
    bool stop() {
        if (!scratch_.cancelled && stopRequested()) scratch_.cancelled = true;
        return scratch_.cancelled;
    }

    bool needsScanOut() const {
        const SearchPlan& plan = run_.plan;
        const bool preFiltered = plan.allowedKinds != allKindsMask || plan.requiredPath || run_.options.kind;
        return plan.hasDrivers || (!run_.previous && preFiltered) || (run_.previous && run_.simple) ||
               (!run_.previous && run_.negatedWord);
    }

    // Tests the ids and appends the matches to `scratch_.ranked`; true when stopped.
    bool test(const uint32_t* ids, int64_t count) {
        const SearchPlan& plan = run_.plan;
        const IndexStore& store = run_.store;
        const SearchOptions& options = run_.options;
        if (run_.simple)
            return scoreSimpleName(plan.atoms[0], ids, count, plan, options, store, run_.now, scratch_, stopCheck_);
        const bool scoreNeeded = options.sort == SortKey::relevance;
        const uint8_t* flags = store.flags();
        const uint8_t* kinds = store.kind();
        for (int64_t k = 0; k < count; ++k) {
            if (k > 0 && k % searchBlockEntries == 0 && stop()) return true;
            const uint32_t id = ids[k];
            if (flags[id] & VornFlag::deleted) continue;
            if (options.kind && kinds[id] != *options.kind) continue;
            const std::optional<int32_t> score =
                evaluateClauses(plan, id, options, store, run_.now, scratch_, scoreNeeded, stopCheck_);
            if (scratch_.cancelled) return true;
            if (score) scratch_.ranked.push_back(Ranked{id, *score});
        }
        return false;
    }

    bool processChunk(int64_t c) {
        if (run_.previous) return processNarrowedChunk(c);
        const IndexStore& store = run_.store;
        const auto [e0, e1] = run_.entryRange(c);
        if (run_.negatedWord) return processNegatedWordChunk(e0, e1);
        if (run_.listFirst) {
            ChunkResult& chunk = run_.chunks[static_cast<size_t>(c)];
            unionInto(chunk.startMatches, chunk.nameMatches, scratch_.merged);
            unionInto(scratch_.merged, chunk.altOnly, scratch_.candidates);
            chunk.startMatches = {};
            chunk.nameMatches = {};
            chunk.altOnly = {};
            return test(scratch_.candidates.data(), static_cast<int64_t>(scratch_.candidates.size()));
        }
        if (run_.plan.hasDrivers) {
            if (generateCandidates(e0, e1)) return true;
            return test(scratch_.candidates.data(), static_cast<int64_t>(scratch_.candidates.size()));
        }
        uint32_t kindMask = run_.plan.allowedKinds;
        if (run_.options.kind) kindMask &= *run_.options.kind < 16 ? (1u << *run_.options.kind) : 0u;
        const bool everything = kindMask == allKindsMask && !run_.plan.requiredPath;
        for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            uint32_t* ids = scratch_.scanOut.data();
            int64_t n;
            if (everything) {
                // The block's ids in order; candidates doubles as the buffer since nothing else uses it here.
                scratch_.candidates.resize(end - b);
                for (uint32_t id = b; id < end; ++id) scratch_.candidates[id - b] = id;
                ids = scratch_.candidates.data();
                n = end - b;
            } else {
                n = static_cast<int64_t>(
                    vorn_filter_entries(b, end, store.flags(), store.kind(), kindMask, run_.plan.requiredPath, ids));
            }
            if (test(ids, n)) return true;
        }
        return false;
    }

    // "!tmp": the vector scan of the names arena finds the few entries whose name holds the word, and
    // every other entry matches without reading its name again, unless the name has non-ASCII bytes and
    // its alternate names may hold the word. The general path graded each of the 1,000,000 entries of
    // the benchmark tree one by one (about 540 instructions an entry under callgrind).
    bool processNegatedWordChunk(uint32_t e0, uint32_t e1) {
        const IndexStore& store = run_.store;
        const SearchOptions& options = run_.options;
        const HotAtom& atom = run_.plan.atoms[0];
        const bool scoreNeeded = options.sort == SortKey::relevance;
        const uint8_t* flags = store.flags();
        const uint8_t* kinds = store.kind();
        const uint32_t* off = store.nameOff();
        const char* names = store.names();
        const int kindWanted = options.kind ? int{*options.kind} : -1;
        uint32_t* holding = scratch_.scanOut.data();
        for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            uint32_t resume = end;
            const uint64_t held =
                run_.everyEntry ? 0
                                : vorn_scan_entries(names, off, b, end, atom.bytes, static_cast<uint64_t>(atom.length),
                                                    atom.caseSensitive ? 1 : 0, holding,
                                                    static_cast<uint64_t>(searchBlockEntries), &resume);
            uint64_t next = 0;
            uint32_t nextHeld = held > 0 ? holding[0] : noEntry;
            std::vector<Ranked>& ranked = scratch_.ranked;
            size_t count = ranked.size();
            ranked.resize(count + (end - b));
            for (uint32_t id = b; id < end; ++id) {
                if (id == nextHeld) {
                    nextHeld = ++next < held ? holding[next] : noEntry;
                    continue;
                }
                if (flags[id] & VornFlag::deleted) continue;
                if (kindWanted >= 0 && kinds[id] != kindWanted) continue;
                if (!atom.caseSensitive && !run_.everyEntry && hasHighByte(names + off[id], off[id + 1] - off[id])) {
                    const std::optional<int32_t> score =
                        evaluateClauses(run_.plan, id, options, store, run_.now, scratch_, scoreNeeded, stopCheck_);
                    if (score) ranked[count++] = Ranked{id, *score};
                    continue;
                }
                ranked[count++] = Ranked{id, scoreNeeded ? relevanceScore(id, store, 0, 0, 0, run_.now) : 0};
            }
            ranked.resize(count);
        }
        return false;
    }

    // A narrowed search re-tests the previous result's items; a one-word query first lets the kernel
    // drop the names that cannot hold the longer needle.
    bool processNarrowedChunk(int64_t c) {
        const int64_t begin = c * run_.chunkSize;
        const int64_t end = std::min(begin + run_.chunkSize, run_.candidateCount);
        const uint32_t* items = run_.previous->items.data() + begin;
        if (!run_.simple) return test(items, end - begin);
        const HotAtom& atom = run_.plan.atoms[0];
        const bool keepNonAscii = !(atom.caseSensitive || (!run_.options.pinyin && atom.ascii));
        scratch_.candidates.clear();
        for (int64_t b = 0; b < end - begin; b += searchBlockEntries) {
            if (b > 0 && stop()) return true;
            const int64_t n = std::min(searchBlockEntries, end - begin - b);
            const uint64_t kept = vorn_scan_candidates(
                items + b, static_cast<uint64_t>(n), run_.store.names(), run_.store.nameOff(), atom.bytes, atom.length,
                atom.caseSensitive ? 1 : 0, keepNonAscii ? 1 : 0, scratch_.scanOut.data());
            scratch_.candidates.insert(scratch_.candidates.end(), scratch_.scanOut.data(),
                                       scratch_.scanOut.data() + kept);
        }
        return test(scratch_.candidates.data(), static_cast<int64_t>(scratch_.candidates.size()));
    }

    // The first pass of a listed search: the chunk's live name matches, those whose name starts with
    // the needle apart, and the candidates only an alternate name may match, kept in the chunk for the
    // second pass. True when stopped.
    bool listChunk(int64_t c, ChunkResult& chunk) {
        const IndexStore& store = run_.store;
        const DriverNeedle& driver = run_.plan.drivers[0];
        const auto [e0, e1] = run_.entryRange(c);
        const uint32_t caseSensitive = driver.caseSensitive ? 1 : 0;
        chunk.startMatches.clear();
        chunk.nameMatches.clear();
        uint32_t* starts = scratch_.scanOut.data();
        uint32_t* inside = starts + searchBlockEntries;
        // Name by name pays where most names hold a one-letter needle: the arena scan spends about 90
        // instructions a hit and the split about 48 a name ("a" over the 1,000,000-entry benchmark tree,
        // 66 % of names), but "q" (3 %) took 50M instructions by the arena and 77M name by name. Each
        // block follows the density of the one before. A one-letter needle starts with a short block
        // name by name, which tells the density cheaply: a first block of full size by the arena was 5M
        // of the 147M instructions of "a".
        constexpr uint32_t probeEntries = 256;
        bool dense = driver.bytes.size() == 1;
        for (uint32_t b = e0, size = dense ? probeEntries : static_cast<uint32_t>(searchBlockEntries); b < e1;
             b += size, size = static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + size, e1);
            uint64_t startCount = 0, insideCount = 0;
            if (dense) {
                startCount =
                    vorn_split_byte(store.names(), store.nameOff(), b, end, static_cast<uint8_t>(driver.bytes[0]),
                                    caseSensitive, starts, inside, &insideCount);
            } else {
                uint32_t resume = end;
                const uint64_t found =
                    vorn_scan_entries(store.names(), store.nameOff(), b, end, driver.bytes.data(), driver.bytes.size(),
                                      caseSensitive, inside, static_cast<uint64_t>(searchBlockEntries), &resume);
                for (uint64_t k = 0; k < found; ++k) {
                    const uint32_t id = inside[k];
                    const std::string_view name = store.nameBytes(id);
                    if (vorn_has_prefix(name.data(), name.size(), driver.bytes.data(), driver.bytes.size(),
                                        caseSensitive))
                        starts[startCount++] = id;
                    else
                        inside[insideCount++] = id;
                }
            }
            dense = driver.bytes.size() == 1 && 2 * (startCount + insideCount) >= end - b;
            // A block without a dead entry, searched for any kind, keeps every match as found.
            const bool everyLive = !run_.options.kind && !anyDead(b, end);
            appendLive(starts, startCount, everyLive, chunk.startMatches);
            appendLive(inside, insideCount, everyLive, chunk.nameMatches);
        }
        std::vector<uint32_t>& altOnly = chunk.altOnly;
        altOnly.clear();
        if (driver.scanAlt && store.altCount() > 0) {
            // A dead name match is in neither list and so lands among the alternate candidates, where
            // the liveness test drops it.
            if (unlistedAltOwners(driver, e0, e1, {&chunk.startMatches, &chunk.nameMatches}, altOnly)) return true;
        }
        chunk.total = static_cast<int64_t>(chunk.startMatches.size() + chunk.nameMatches.size() + altOnly.size());
        chunk.certain = static_cast<int64_t>(chunk.startMatches.size() + chunk.nameMatches.size());
        return false;
    }

    // The first pass of a top-only search: the chunk's live names that start with the needle. The
    // rest, if ever, is listed by the rest stage (listRest). True when stopped.
    bool listStarts(int64_t c, ChunkResult& chunk) {
        const IndexStore& store = run_.store;
        const DriverNeedle& driver = run_.plan.drivers[0];
        const auto [e0, e1] = run_.entryRange(c);
        chunk.startMatches.clear();
        chunk.nameMatches.clear();
        chunk.altOnly.clear();
        uint32_t* starts = scratch_.scanOut.data();
        for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            const uint64_t count = vorn_list_prefixes(store.names(), store.nameOff(), b, end, driver.bytes.data(),
                                                      driver.bytes.size(), driver.caseSensitive ? 1 : 0, starts);
            appendLive(starts, count, !run_.options.kind && !anyDead(b, end), chunk.startMatches);
        }
        chunk.total = chunk.certain = static_cast<int64_t>(chunk.startMatches.size());
        return false;
    }

    // The rest stage of a top-only search lists what a full listing would have listed beside the
    // prefixes: the chunk's live names holding the needle further on, and the candidates only an
    // alternate name may match. Neither can score above VORN_SCORE_INSIDE_MAX, so once the head is
    // better, as the prefixes of a common needle make it, nothing is read. The prefix stage of the same
    // chunk may be running on another worker; it reads only `startMatches`. True when stopped.
    bool listRest(int64_t c, ChunkResult& chunk) {
        if (insideOutOfReach(run_, scratch_.head)) return false;
        const IndexStore& store = run_.store;
        const DriverNeedle& driver = run_.plan.drivers[0];
        const uint32_t caseSensitive = driver.caseSensitive ? 1 : 0;
        const auto [e0, e1] = run_.entryRange(c);
        uint32_t* inside = scratch_.scanOut.data();
        for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            uint32_t resume = end;
            const uint64_t found =
                vorn_scan_entries(store.names(), store.nameOff(), b, end, driver.bytes.data(), driver.bytes.size(),
                                  caseSensitive, inside, static_cast<uint64_t>(searchBlockEntries), &resume);
            uint64_t kept = 0;
            for (uint64_t k = 0; k < found; ++k) {
                const std::string_view name = store.nameBytes(inside[k]);
                inside[kept] = inside[k];
                kept +=
                    !vorn_has_prefix(name.data(), name.size(), driver.bytes.data(), driver.bytes.size(), caseSensitive);
            }
            appendLive(inside, kept, !run_.options.kind && !anyDead(b, end), chunk.nameMatches);
        }
        if (driver.scanAlt && store.altCount() > 0 &&
            unlistedAltOwners(driver, e0, e1, {&chunk.startMatches, &chunk.nameMatches}, chunk.altOnly))
            return true;
        chunk.total += static_cast<int64_t>(chunk.nameMatches.size() + chunk.altOnly.size());
        return false;
    }

    // The first pass of a negated word: the names holding it, which are no match, the names that only
    // an alternate name may make one (a name without the word matches unless an alternate holds it),
    // and how many live entries of the kind asked for the range has. True when stopped.
    bool listNegatedChunk(int64_t c, ChunkResult& chunk) {
        const IndexStore& store = run_.store;
        const HotAtom& atom = run_.plan.atoms[0];
        const auto [e0, e1] = run_.entryRange(c);
        uint32_t* out = scratch_.scanOut.data();
        chunk.excluded.clear();
        chunk.altOnly.clear();
        // "regex:^" scanned both arenas for a word no name holds, a sixth of its time (perf, 1,000,000
        // entries).
        for (uint32_t b = e0; b < e1 && !run_.everyEntry; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > e0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
            uint32_t resume = end;
            const uint64_t n = vorn_scan_entries(store.names(), store.nameOff(), b, end, atom.bytes,
                                                 static_cast<uint64_t>(atom.length), atom.caseSensitive ? 1 : 0, out,
                                                 static_cast<uint64_t>(searchBlockEntries), &resume);
            chunk.excluded.insert(chunk.excluded.end(), out, out + n);
        }
        std::vector<uint32_t>& doubtful = chunk.altOnly;
        if (store.altCount() > 0 && !run_.everyEntry) {
            const DriverNeedle needle{std::string(atom.needle()), /*scanAlt=*/true, atom.caseSensitive};
            if (unlistedAltOwners(needle, e0, e1, {&chunk.excluded}, doubtful)) return true;
        }
        const uint8_t* flags = store.flags();
        const uint8_t* kinds = store.kind();
        const int kindWanted = run_.options.kind ? int{*run_.options.kind} : -1;
        int64_t live = 0;
        for (uint32_t id = e0; id < e1; ++id)
            live += !(flags[id] & VornFlag::deleted) && (kindWanted < 0 || kinds[id] == kindWanted);
        chunk.certain = live - static_cast<int64_t>(chunk.excluded.size() + doubtful.size());
        return false;
    }

    // Whether an entry of b ..< end is deleted: one pass over a block of flag bytes, which the compiler
    // widens, where testing each match's flag cost about 8 instructions a match on "a".
    bool anyDead(uint32_t b, uint32_t end) const {
        const uint8_t* flags = run_.store.flags();
        uint8_t seen = 0;
        for (uint32_t id = b; id < end; ++id) seen |= flags[id];
        return (seen & VornFlag::deleted) != 0;
    }

    // Appends the ids that are neither deleted nor of another kind than the one asked for (all of them
    // when `everyLive`).
    void appendLive(const uint32_t* ids, uint64_t count, bool everyLive, std::vector<uint32_t>& out) const {
        if (everyLive) {
            out.insert(out.end(), ids, ids + count);
            return;
        }
        const uint8_t* flags = run_.store.flags();
        const uint8_t* kinds = run_.store.kind();
        const int kindWanted = run_.options.kind ? int{*run_.options.kind} : -1;
        size_t at = out.size();
        out.resize(at + count);
        for (uint64_t k = 0; k < count; ++k) {
            const uint32_t id = ids[k];
            out[at] = id;
            at += !(flags[id] & VornFlag::deleted) && (kindWanted < 0 || kinds[id] == kindWanted);
        }
        out.resize(at);
    }

    // The sorted set of ids in e0 ..< e1 whose name (or one of whose alternate names) holds a driver.
    bool generateCandidates(uint32_t e0, uint32_t e1) {
        const size_t used = scanDrivers(e0, e1);
        if (used == 0) return true;
        return mergeStreams(used);
    }

    // One stream of ids in e0 ..< e1 per driver, and one more per driver that scans the alternate
    // names; returns how many, 0 when stopped.
    size_t scanDrivers(uint32_t e0, uint32_t e1) {
        const IndexStore& store = run_.store;
        const size_t streamCount = run_.plan.drivers.size() * 2;
        if (scratch_.streams.size() < streamCount) scratch_.streams.resize(streamCount);
        size_t used = 0;
        uint32_t* out = scratch_.scanOut.data();
        for (const DriverNeedle& driver : run_.plan.drivers) {
            std::vector<uint32_t>& stream = scratch_.streams[used++];
            stream.clear();
            for (uint32_t b = e0; b < e1; b += static_cast<uint32_t>(searchBlockEntries)) {
                if (b > e0 && stop()) return 0;
                const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), e1);
                if (driver.atStart || driver.atEnd) {
                    const uint64_t n = driver.atStart ? namesStartingWith(driver.bytes, b, end, out)
                                                      : namesEndingWith(driver.bytes, b, end, out);
                    stream.insert(stream.end(), out, out + n);
                    continue;
                }
                uint32_t resume = end;
                const uint64_t n = vorn_scan_entries(store.names(), store.nameOff(), b, end, driver.bytes.data(),
                                                     driver.bytes.size(), driver.caseSensitive ? 1 : 0, out,
                                                     static_cast<uint64_t>(searchBlockEntries), &resume);
                stream.insert(stream.end(), out, out + n);
            }
            if (!driver.scanAlt || store.altCount() == 0) continue;
            if (scanAlternates(driver, e0, e1, scratch_.streams[used++])) return 0;
        }
        return used;
    }

    // The ids in b ..< end whose name starts with `prefix` (not empty), ascending, into `out`. Reads
    // one offset pair and the first byte of most names: the arena scan would look for the bytes
    // anywhere in every name, and a one-letter prefix is in a good share of them.
    uint64_t namesStartingWith(std::string_view prefix, uint32_t b, uint32_t end, uint32_t* out) const {
        const char* const names = run_.store.names();
        const uint32_t* const off = run_.store.nameOff();
        const char first = prefix[0];
        const std::string_view rest = prefix.substr(1);
        uint64_t n = 0;
        for (uint32_t id = b; id < end; ++id) {
            const uint32_t at = off[id];
            if (off[id + 1] - at < prefix.size() || names[at] != first) continue;
            if (std::memcmp(names + at + 1, rest.data(), rest.size()) != 0) continue;
            out[n++] = id;
        }
        return n;
    }

    // The ids in b ..< end whose name ends with `suffix` (not empty, lower case), ASCII letters of the
    // name folded, ascending, into `out`. Reads one offset pair and the last byte of most names.
    uint64_t namesEndingWith(std::string_view suffix, uint32_t b, uint32_t end, uint32_t* out) const {
        const char* const names = run_.store.names();
        const uint32_t* const off = run_.store.nameOff();
        const auto last = static_cast<unsigned char>(suffix.back());
        uint64_t n = 0;
        for (uint32_t id = b; id < end; ++id) {
            const uint32_t stop = off[id + 1];
            if (stop - off[id] < suffix.size()) continue;
            auto c = static_cast<unsigned char>(names[stop - 1]);
            if (c >= 'A' && c <= 'Z') c |= 0x20;
            if (c != last) continue;
            if (!vorn_has_suffix(names + off[id], stop - off[id], suffix.data(), suffix.size(), 0)) continue;
            out[n++] = id;
        }
        return n;
    }

    // The owners in e0 ..< e1 of alternate names holding the driver, each once, but those already in one
    // of `listed` (each ascending), appended to `out`; true when stopped.
    bool unlistedAltOwners(const DriverNeedle& driver, uint32_t e0, uint32_t e1,
                           std::initializer_list<const std::vector<uint32_t>*> listed, std::vector<uint32_t>& out) {
        if (scratch_.streams.empty()) scratch_.streams.resize(1);
        std::vector<uint32_t>& alt = scratch_.streams[0];
        if (scanAlternates(driver, e0, e1, alt)) return true;
        std::array<size_t, 2> from{};
        // The stream is ascending but may repeat an owner.
        uint32_t last = noEntry;
        for (const uint32_t id : alt) {
            if (id == last) continue;
            last = id;
            bool found = false;
            size_t k = 0;
            for (const std::vector<uint32_t>* list : listed) {
                from[k] = gallop(*list, from[k], id);
                found = found || (from[k] < list->size() && (*list)[from[k]] == id);
                ++k;
            }
            if (!found) out.push_back(id);
        }
        return false;
    }

    // The owners of the alternate names in e0 ..< e1 that hold the driver, ascending, an owner once per
    // such name; true when stopped.
    bool scanAlternates(const DriverNeedle& driver, uint32_t e0, uint32_t e1, std::vector<uint32_t>& stream) {
        const IndexStore& store = run_.store;
        uint32_t* out = scratch_.scanOut.data();
        stream.clear();
        const uint32_t* owner = store.altOwner();
        const int64_t altCount = store.altCount();
        const uint32_t a0 = static_cast<uint32_t>(std::lower_bound(owner, owner + altCount, e0) - owner);
        const uint32_t a1 = static_cast<uint32_t>(std::lower_bound(owner, owner + altCount, e1) - owner);
        for (uint32_t b = a0; b < a1; b += static_cast<uint32_t>(searchBlockEntries)) {
            if (b > a0 && stop()) return true;
            const uint32_t end = std::min<uint32_t>(b + static_cast<uint32_t>(searchBlockEntries), a1);
            uint32_t resume = end;
            const uint64_t n =
                vorn_scan_entries(store.altNames(), store.altOff(), b, end, driver.bytes.data(), driver.bytes.size(), 0,
                                  out, static_cast<uint64_t>(searchBlockEntries), &resume);
            for (uint64_t k = 0; k < n; ++k) stream.push_back(owner[out[k]]);
        }
        return false;
    }

    // The union of the first `used` streams, each ascending (an alternate stream may repeat an owner),
    // folded in one stream at a time: a two-way merge costs a few instructions an id, where picking the
    // smallest head of every stream for each id cost about 80 on "a" over the 1,000,000-entry tree.
    bool mergeStreams(size_t used) {
        std::vector<uint32_t>& candidates = scratch_.candidates;
        candidates.clear();
        if (used == 1) {
            candidates.assign(scratch_.streams[0].begin(), scratch_.streams[0].end());
            return false;
        }
        std::vector<uint32_t>& folded = scratch_.merged;
        unionInto(scratch_.streams[0], scratch_.streams[1], candidates);
        for (size_t s = 2; s < used; ++s) {
            if (stop()) return true;
            folded.swap(candidates);
            unionInto(folded, scratch_.streams[s], candidates);
        }
        return false;
    }

    static void unionInto(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right,
                          std::vector<uint32_t>& out) {
        out.resize(left.size() + right.size());
        const uint32_t* a = left.data();
        const uint32_t* const aEnd = a + left.size();
        const uint32_t* b = right.data();
        const uint32_t* const bEnd = b + right.size();
        uint32_t* o = out.data();
        uint32_t last = noEntry;
        while (a != aEnd && b != bEnd) {
            const uint32_t x = *a <= *b ? *a : *b;
            a += *a == x;
            b += *b == x;
            if (x != last) *o++ = last = x;
        }
        for (; a != aEnd; ++a)
            if (*a != last) *o++ = last = *a;
        for (; b != bEnd; ++b)
            if (*b != last) *o++ = last = *b;
        out.resize(static_cast<size_t>(o - out.data()));
    }

    const SearchRun& run_;
    SearchScratch scratch_;
    bool cancelled_ = false;  // the caller cancelled, as opposed to the deadline passing
    const CancelCheck stopCheck_ = [this] { return stopRequested(); };
};

}  // namespace

WorkerEnd scanChunks(const SearchRun& run, int64_t worker, ScanPass pass) {
    return CandidateScan(run).scan(worker, pass);
}

}  // namespace nuvra
