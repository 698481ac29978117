#include "search/Searcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>

#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "index/IndexStore.h"
#include "search/AtomTest.h"
#include "search/SearchPlan.h"
#include "search/SearchRun.h"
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

using Clock = SearchClock;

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

// The clause holds for every entry and adds nothing to any entry's relevance: its one alternative is an
// expression that matches every name ("regex:^", on the way to "regex:^IMG"), or a pattern of stars
// alone, which takes any name whole, the empty one too ("*", on the way to "*.pdf": every name through
// the pattern matcher, 58 to 245 ms at 1,000,000 entries in bench_panel_live). Beside other
// alternatives it still holds everywhere, but they may add to the relevance, so such a clause stays.
bool holdsEverywhere(const Clause& clause) {
    if (clause.alternatives.size() != 1 || clause.alternatives[0].negated) return false;
    const Matcher& matcher = clause.alternatives[0].matcher;
    if (const auto* regex = matcher.get<Matcher::Regex>())
        return regex->expression && regex->expression->matchesEverything();
    if (const auto* glob = matcher.get<Matcher::Glob>())
        return !glob->onPath && !glob->pattern.empty() && glob->pattern.find_first_not_of('*') == std::string::npos;
    return false;
}

// `query` without the clauses that hold for every entry, or nothing when it has none. Such a clause
// neither excludes an entry nor adds to its relevance, so the rest finds and ranks the same entries.
// When no clause is left, a negated word that no name contains ("/") stands for every entry: the whole
// index is then ranked by the bounded grading of negated words instead of entry by entry, as "!tmp"
// is: "regex:^" over 1,000,000 entries went from 300 ms (matcher skipped, entries graded one by one:
// 170 to 234 ms in bench_panel_live) to 36 ms, as much as "!tmp" (nuvra-cli search --count, loaded
// two-core machine).
std::optional<Query> withoutClausesThatHoldEverywhere(const Query& query) {
    if (std::none_of(query.clauses.begin(), query.clauses.end(), holdsEverywhere)) return std::nullopt;
    Query reduced = query;
    std::erase_if(reduced.clauses, holdsEverywhere);
    if (reduced.clauses.empty())
        reduced.clauses.push_back(
            Clause{.alternatives = {Atom{.negated = true, .matcher = Matcher{Matcher::Name{.needle = "/"}}}}});
    return reduced;
}

bool isNegatedWord(const Query& query) {
    if (query.clauses.size() != 1 || query.clauses[0].alternatives.size() != 1) return false;
    const Atom& atom = query.clauses[0].alternatives[0];
    const auto* name = atom.matcher.get<Matcher::Name>();
    return atom.negated && name && !name->needle.empty();
}

// Whether a one-word search will likely have more matches than one full sort takes, the only case in
// which listing them before grading pays: a one-letter needle is in many names ("a" in 664,000 of the
// 1,000,000 of the benchmark tree), a longer one in far fewer ("re" in 137,000, below the limit, where
// listing first cost 12 % more instructions; over the 5,000,000-entry store "report", 13,000 matches,
// took 25.6 against 18.5 ms in bench_search, both runs on a busy machine).
bool likelyHeadOnly(const DriverNeedle& driver) { return driver.bytes.size() == 1; }

// Whether a top-only search had better list only the names that start with the needle, and the others
// only if the head may take them (SearchRun::startsOnly): a needle of one or two bytes is in many names,
// and listing every one that holds it costs more than reading each name's first bytes. Over the
// 1,000,000-entry benchmark tree, top 10, p50 of 40 back to back, prefixes first against the full
// listing: "re" 2.4 against 5.3 ms, "qz" 1.9 against 0.9 ms; from three bytes on the full listing
// wins: "rep" 3.2 against 2.0 ms, "invoice_2023" 2.9 against 0.9 ms.
bool inManyNames(const DriverNeedle& driver) { return driver.bytes.size() <= 2; }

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
    if (previous.topOnly) return false;
    // A result cut short lacks matches that a narrower query may still have.
    if (previous.cutShort) return false;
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
        const std::optional<Query> reduced = withoutClausesThatHoldEverywhere(query);
        const Query& searched = reduced ? *reduced : query;
        const bool simple = isSimple(searched, options);
        // Every match of a narrowing lies among the previous items, so any way of finding the matches
        // gives the same result. A one-word query re-tests each item through its own name, fetched in
        // the previous result's order (by score: all over the arena), where the vector scan streams the
        // arena once: "rep" after "re" (137,000 items) on the 1,000,000-entry benchmark tree took
        // 7.1 ms of the calling thread's CPU re-testing, 2.3 ms through the arena (bench_search
        // narrowed/rep p50). From one item in 16 entries on, the scan is the cheaper way.
        const bool retest = narrowing && !(simple && previous->items.size() * 16 > static_cast<size_t>(store.count()));
        const int64_t n = retest ? static_cast<int64_t>(previous->items.size()) : store.count() - 1;
        const SearchPlan plan = makePlan(searched, store, options.pinyin);

        const int64_t processors = tuning_.workers > 0 ? tuning_.workers : std::max(1, activeProcessorCount());
        const int64_t minChunk = std::max<int64_t>(tuning_.minChunkEntries, 1);
        int64_t chunkSize = minChunk;
        if (!retest && store.count() / (4 * processors) > minChunk) chunkSize = store.count() / (4 * processors);
        const int64_t chunkCount = n > 0 ? (n + chunkSize - 1) / chunkSize : 0;

        auto result = std::make_shared<SearchResult>();
        result->store = storePtr;
        result->query = query;
        result->options = options;
        result->isNarrowed = narrowing;
        result->storeVersion = store.version();
        if (chunkCount == 0 || !query.refusal.empty()) {
            result->elapsedMs = millisecondsSince(started);
            result->createdAt = std::chrono::system_clock::now();
            return result;
        }

        std::vector<ChunkResult> chunks(static_cast<size_t>(chunkCount));
        const bool negatedWord = isNegatedWord(searched);
        const bool everyEntry = reduced && std::all_of(query.clauses.begin(), query.clauses.end(), holdsEverywhere);
        const bool oneWord = simple && plan.drivers.size() == 1;
        const bool topOnly = tuning_.topOnly && oneWord && !retest && tuning_.topCount > 0;
        std::atomic<int32_t> floor{INT32_MIN};
        ChunkClaims claims;
        SearchRun run{.options = options,
                      .store = store,
                      .plan = plan,
                      .tuning = tuning_,
                      .isCancelled = isCancelled,
                      .previous = retest ? previous : nullptr,
                      .simple = simple,
                      .negatedWord = negatedWord,
                      .everyEntry = everyEntry,
                      .chunkSize = chunkSize,
                      .candidateCount = n,
                      .now = currentSeconds(),
                      .deadline = options.timeBudgetMs > 0 ? started + std::chrono::milliseconds(options.timeBudgetMs)
                                                           : Clock::time_point::max(),
                      .chunks = chunks,
                      .listFirst = topOnly || (!retest && n > tuning_.fullSortLimit && tuning_.topCount > 0 &&
                                               ((oneWord && likelyHeadOnly(plan.drivers[0])) ||
                                                (negatedWord && options.sort == SortKey::relevance))),
                      .topOnly = topOnly,
                      .startsOnly = topOnly && inManyNames(plan.drivers[0]),
                      .floor = &floor};
        const int64_t workers = std::min(processors, chunkCount);
        run.workers = workers;
        run.claims = &claims;
        std::vector<WorkerEnd> ends(static_cast<size_t>(workers), WorkerEnd::finished);
        // A worker that was cancelled left chunks unprocessed: the whole result is discarded. One that ran
        // out of time leaves the matches found so far, and the result says it was cut short.
        const auto runPass = [&](ScanPass pass) {
            concurrentPerform(static_cast<size_t>(workers),
                              [&](size_t w) { ends[w] = scanChunks(run, static_cast<int64_t>(w), pass); });
            for (WorkerEnd end : ends) {
                if (end == WorkerEnd::cancelled) return false;
                if (end == WorkerEnd::outOfTime) result->cutShort = true;
            }
            return !isCancelled();
        };
        if (run.listFirst) {
            if (!runPass(ScanPass::list)) return nullptr;
            int64_t certain = 0;
            for (const ChunkResult& chunk : chunks) certain += chunk.certain;
            run.bounded = run.topOnly || certain > tuning_.fullSortLimit;
        }
        if (!runPass(ScanPass::grade)) return nullptr;

        result->topOnly = run.topOnly;
        assembleResult(run, *result);
        result->elapsedMs = millisecondsSince(started);
        if (isCancelled()) return nullptr;
        result->createdAt = std::chrono::system_clock::now();
        return result;
    });
}

}  // namespace nuvra
