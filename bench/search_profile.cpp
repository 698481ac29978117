// One search over a saved index, for instruction counts and peak heap rather than wall-clock time:
//
//   valgrind --tool=callgrind --instr-atstart=no build/bench/search_profile --db t1m.nuvra [--workers N]
//       [--previous TEXT] [--home DIR] TEXT
//
// or, for the engine time of each key as a search field meets it (every prefix of TEXT searched with
// the result of the one before as the previous result, as the panel's session does without its cache):
//
//   build/bench/search_profile --db t1m.nuvra --keys [--rounds N] [--home DIR] TEXT...
//
// or, for the engine time of a search that comes after the machine sat idle for MS milliseconds (the
// desktop's search between keystrokes, or after a change to the tree), medians and tails of N rounds:
//
//   build/bench/search_profile --db t1m.nuvra --top 10 --warm 3 --pause 300 --rounds 30 TEXT
//
// --full-sort-limit N sets how many matches are still ordered in full instead of only their head.
// --top-only wants only the head, neither the rest nor the total, as the desktop search's faces do.
//
// Only the measured search runs instrumented (the previous one a narrowing starts from does not). It
// prints the result's counts and a digest of its items and scores, so two builds can be shown to give the
// same answer, and the most heap the search held at once above what was allocated before it started.
#include <malloc.h>
#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeapPeak.h"
#include "index/IndexStore.h"
#include "query/Query.h"
#include "search/Searcher.h"

namespace {

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

uint64_t digestOf(const nuvra::SearchResult& result) {
    uint64_t digest = 0xcbf29ce484222325ull;
    for (uint32_t id : result.items) digest = mix(digest, id);
    for (int32_t score : result.scores) digest = mix(digest, static_cast<uint32_t>(score));
    return digest;
}

// Types each text key by key, `rounds` times over, and prints each prefix's median and slowest engine
// time with its result's count and digest: a digest that differs between two builds is a changed
// answer. Characters, not bytes: a multi-byte character is one key.
void typeKeys(const std::shared_ptr<const nuvra::IndexStore>& store, const nuvra::Searcher& searcher,
              const nuvra::SearchOptions& options, const std::vector<std::string>& texts, int rounds,
              const std::string& home) {
    using namespace nuvra;
    const CancelCheck never = [] { return false; };
    for (const std::string& text : texts) {
        std::vector<std::string> prefixes;
        for (size_t k = 1; k <= text.size(); ++k)
            if (k == text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
                prefixes.push_back(text.substr(0, k));
        std::vector<std::vector<double>> times(prefixes.size());
        std::vector<std::shared_ptr<const SearchResult>> last(prefixes.size());
        for (int round = 0; round < rounds; ++round) {
            std::shared_ptr<const SearchResult> previous;
            for (size_t k = 0; k < prefixes.size(); ++k) {
                const Query query = Query::parse(prefixes[k], std::chrono::system_clock::now(), home);
                previous = searcher.search(query, options, store, previous.get(), never);
                times[k].push_back(previous->elapsedMs);
                last[k] = previous;
            }
        }
        for (size_t k = 0; k < prefixes.size(); ++k) {
            std::vector<double>& t = times[k];
            std::sort(t.begin(), t.end());
            std::printf("  %-24s median %7.2f ms  max %7.2f ms  total %8lld narrowed %d digest %016llx\n",
                        ("[" + prefixes[k] + "]").c_str(), t[t.size() / 2], t.back(),
                        static_cast<long long>(last[k]->total), last[k]->isNarrowed ? 1 : 0,
                        static_cast<unsigned long long>(digestOf(*last[k])));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvra;
    std::string db, previousText, text, dump, home;
    std::vector<std::string> texts;
    int warm = 0, rounds = 5, pauseMs = 0;
    bool keys = false;
    SearchTuning tuning;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--db" && k + 1 < argc) {
            db = argv[++k];
        } else if (arg == "--workers" && k + 1 < argc) {
            tuning.workers = std::atoll(argv[++k]);
        } else if (arg == "--warm" && k + 1 < argc) {
            warm = std::atoi(argv[++k]);
        } else if (arg == "--pause" && k + 1 < argc) {
            pauseMs = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--keys") {
            keys = true;
        } else if (arg == "--rounds" && k + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--home" && k + 1 < argc) {
            home = argv[++k];
        } else if (arg == "--top" && k + 1 < argc) {
            tuning.topCount = std::atoll(argv[++k]);
        } else if (arg == "--sort-all") {
            tuning.fullSortLimit = INT64_MAX;
        } else if (arg == "--top-only") {
            tuning.topOnly = true;
        } else if (arg == "--full-sort-limit" && k + 1 < argc) {
            tuning.fullSortLimit = std::atoll(argv[++k]);
        } else if (arg == "--dump" && k + 1 < argc) {
            dump = argv[++k];
        } else if (arg == "--previous" && k + 1 < argc) {
            previousText = argv[++k];
        } else {
            text = arg;
            texts.push_back(arg);
        }
    }
    if (db.empty()) {
        std::fprintf(stderr,
                     "usage: search_profile --db FILE [--workers N] [--previous TEXT] [--dump FILE] [--sort-all] "
                     "[--full-sort-limit N] [--top N] [--top-only] "
                     "[--warm N] [--home DIR] [--pause MS [--rounds N]] TEXT\n       search_profile --db FILE --keys "
                     "[--rounds N] [--home DIR] TEXT...\n");
        return 2;
    }
    // The application's heap (app/system/MemoryTrim.cpp): freed blocks stay for the next search, so a
    // search here faults in fresh pages only where it would there. glibc's defaults hand a search's
    // multi-megabyte buffers back on free and fault them in again on the next keystroke.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    std::shared_ptr<const IndexStore> store = IndexStore::load(db);
    if (!store) {
        std::fprintf(stderr, "cannot load %s\n", db.c_str());
        return 1;
    }
    const auto now = std::chrono::system_clock::now();
    const Searcher searcher(tuning);
    SearchOptions options;
    options.timeBudgetMs = 0;
    if (home.empty()) home = store->rootPath();
    if (keys) {
        typeKeys(store, searcher, options, texts, rounds, home);
        return 0;
    }
    const CancelCheck never = [] { return false; };
    std::shared_ptr<const SearchResult> previous;
    if (!previousText.empty())
        previous = searcher.search(Query::parse(previousText, now, home), options, store, nullptr, never);
    const Query query = Query::parse(text, now, home);

    for (int k = 0; k < warm; ++k) searcher.search(query, options, store, previous.get(), never);
    if (pauseMs > 0) {
        // A search after the machine sat idle, as the desktop's search asks between keystrokes: caches
        // and processors have gone cold.
        std::vector<double> times;
        for (int k = 0; k < rounds; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            times.push_back(searcher.search(query, options, store, previous.get(), never)->elapsedMs);
        }
        std::sort(times.begin(), times.end());
        std::printf("%s after %d ms idle, %d rounds: p50 %.2f p90 %.2f max %.2f ms\n", text.c_str(), pauseMs, rounds,
                    times[times.size() / 2], times[times.size() * 9 / 10], times.back());
        return 0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long faultsBefore = usage.ru_minflt;
    const int64_t before = heap_peak::start();
    CALLGRIND_START_INSTRUMENTATION;
    std::shared_ptr<const SearchResult> result = searcher.search(query, options, store, previous.get(), never);
    CALLGRIND_STOP_INSTRUMENTATION;
    const int64_t peak = heap_peak::peakAbove(before);
    getrusage(RUSAGE_SELF, &usage);
    const long faults = usage.ru_minflt - faultsBefore;

    if (!dump.empty()) {
        std::FILE* out = std::fopen(dump.c_str(), "w");
        for (size_t k = 0; k < result->items.size(); ++k)
            std::fprintf(out, "%u %d\n", result->items[k], k < result->scores.size() ? result->scores[k] : 0);
        std::fclose(out);
    }
    const uint64_t digest = digestOf(*result);
    std::printf(
        "%s: total %lld sorted %lld narrowed %d digest %016llx peak heap %.1f MB (items %.1f MB) page faults %ld, %.2f "
        "ms\n",
        text.c_str(), static_cast<long long>(result->total), static_cast<long long>(result->sortedCount),
        result->isNarrowed ? 1 : 0, static_cast<unsigned long long>(digest), peak / 1e6,
        static_cast<double>(result->items.capacity() * sizeof(uint32_t)) / 1e6, faults, result->elapsedMs);
    return 0;
}
