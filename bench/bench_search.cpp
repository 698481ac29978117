// Searcher.search latency over the store of the 1,000,000-entry benchmark tree (../shared/bench/make_tree.py,
// seed 1), scanned once at start-up with every scope switch on, as plocate indexes it. Each repetition is
// one search on the calling thread and the shared pool; p50 and p99 are over the repetitions.
//
//   NUVRA_BENCH_TREE=/work/bench-data/t1m build/bench/bench_search --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HeapPeak.h"
#include "base/ParallelLoop.h"
#include "index/IndexStore.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"
#include "scan/ScanOutput.h"
#include "scan/Scanner.h"
#include "search/Searcher.h"

namespace {

using namespace nuvra;

// The scan, the index configs and the query parser all take their root from here, so they agree on
// one tree. A variable that is set but empty counts as unset.
std::string treeRoot() {
    const char* root = std::getenv("NUVRA_BENCH_TREE");
    return root && *root ? root : "/work/bench-data/t1m";
}

// The static is filled on the first call, so the scan runs inside the first benchmark that asks
// for the store, ahead of its timed loop. Later callers share the same read-only store.
const std::shared_ptr<const IndexStore>& store() {
    static const std::shared_ptr<const IndexStore> built = [] {
        IndexConfig config = IndexConfig::standard(/*limited=*/false).withChosenRoot(treeRoot());
        config.widenScope(IndexScope::everything());
        Scanner scanner(config, activeProcessorCount());
        std::optional<ScanOutput> scan = scanner.run();
        // Without a scan there is nothing to measure, so the whole run ends here with status 1.
        if (!scan) {
            std::fprintf(stderr, "cannot scan %s\n", config.rootPath().c_str());
            std::exit(1);
        }
        std::shared_ptr<IndexStore> s = IndexStore::build(std::move(*scan), config);
        std::fprintf(stderr, "store: %lld entries from %s\n", static_cast<long long>(s->count()),
                     config.rootPath().c_str());
        return std::shared_ptr<const IndexStore>(std::move(s));
    }();
    return built;
}

// Five copies of the scanned tree side by side under one root, each below a folder of its own: a
// synthetic 5,000,000-entry store with realistic names, for the "at most 4x at five times the size" check.
const std::shared_ptr<const IndexStore>& fiveFold() {
    // Built on the first call only, so a run that filters out the search5m benchmarks never pays
    // for it. It reads the entries of store(), which is therefore scanned first.
    static const std::shared_ptr<const IndexStore> built = [] {
        const IndexStore& one = *store();
        const int64_t n = one.count();
        constexpr int copies = 5;
        ScanOutput scan;
        for (int c = 0; c < copies; ++c) {
            const std::string name = "copy" + std::to_string(c);
            // This folder stands in for the scanned root in its copy, which is why the loop below
            // starts at id 1. Each copy thus adds as many entries as the scanned store holds.
            const uint32_t top = scan.columns.append({.parent = 0,
                                                      .flags = VornFlag::dir,
                                                      .depth = static_cast<uint8_t>(one.depth()[0] + 1),
                                                      .kind = static_cast<uint8_t>(Kind::folder)},
                                                     name);
            // Holds because the copy's entries are appended right after its folder, in their
            // original order and with none skipped. If top is 10, original id 3 becomes 13, and a
            // child of 3 gets parent 13.
            const uint32_t base = top;  // original id k > 0 becomes base + k
            for (int64_t k = 1; k < n; ++k) {
                const auto id = static_cast<uint32_t>(k);
                const uint32_t parent = one.parent()[id];
                // Every entry lies one level deeper than in the scanned tree. Depth is stored in a
                // byte, so 255 stays 255; without the limit, 256 would wrap to 0.
                scan.columns.append({.parent = parent == 0 ? top : base + parent,
                                     .sizeC = one.sizeC()[id],
                                     .mtime = one.mtime()[id],
                                     .flags = one.flags()[id],
                                     .depth = static_cast<uint8_t>(std::min(255, one.depth()[id] + 1)),
                                     .kind = one.kind()[id]},
                                    one.nameBytes(id));
            }
        }
        IndexConfig config = IndexConfig::standard(/*limited=*/false).withChosenRoot(treeRoot());
        std::shared_ptr<IndexStore> s = IndexStore::build(std::move(scan), config);
        std::fprintf(stderr, "synthetic store: %lld entries\n", static_cast<long long>(s->count()));
        return std::shared_ptr<const IndexStore>(std::move(s));
    }();
    return built;
}

Query parse(const std::string& text) { return Query::parse(text, std::chrono::system_clock::now(), treeRoot()); }

// Never asks a search to stop, so no repetition is cut short by cancellation.
const CancelCheck never = [] { return false; };

// The store is built and the text parsed before the loop, so neither is timed. No previous result
// is passed, unlike in narrowed.
void search(benchmark::State& state, std::string text, SearchOptions options, bool large) {
    const auto& s = large ? fiveFold() : store();
    const Query query = parse(text);
    const Searcher searcher;
    int64_t total = 0, peakBytes = 0;
    for (auto _ : state) {
        // The base must be taken just before the search and the peak read while the result is
        // still alive.
        const int64_t base = heap_peak::start();
        auto result = searcher.search(query, options, s, nullptr, never);
        peakBytes = heap_peak::peakAbove(base);
        // -1 marks a search that returned no result object, as distinct from 0 matches.
        total = result ? result->total : -1;
        benchmark::DoNotOptimize(result);
    }
    state.counters["results"] = static_cast<double>(total);
    // The most heap the search held at once, its result included.
    state.counters["peak_MB"] = static_cast<double>(peakBytes) / 1e6;
}

// The last keystroke of a word typed letter by letter: re-tests the previous result's items only.
void narrowed(benchmark::State& state, std::string previousText, std::string text) {
    const auto& s = store();
    const Searcher searcher;
    const SearchOptions options;
    // Runs once, untimed, with the same store and options as the timed search. It is held for the
    // whole loop because each iteration passes a raw pointer to it.
    auto previous = searcher.search(parse(previousText), options, s, nullptr, never);
    const Query query = parse(text);
    int64_t total = 0;
    for (auto _ : state) {
        auto result = searcher.search(query, options, s, previous.get(), never);
        total = result ? result->total : -1;
        benchmark::DoNotOptimize(result);
    }
    state.counters["results"] = static_cast<double>(total);
}

// Picks a measured value by rounding to the nearest index, without interpolation. For 60 values,
// p50 is index 30 and p99 is index 58 (58.91 cut down), the second largest. The list must not be
// empty.
double percentile(const std::vector<double>& values, double p) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t at =
        std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
    return sorted[at];
}

// One iteration per repetition makes each of the 60 values the time of a single search. With more
// iterations a value would be a mean, and slow searches would vanish from p99.
template <typename Registered>
void latency(Registered* b) {
    b->Iterations(1)
        ->Repetitions(60)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
        ->ComputeStatistics("p99", [](const std::vector<double>& v) { return percentile(v, 0.99); });
}

const SearchOptions relevance{};
// Used with the same text as the plain "report" row, so the two rows differ only in their options.
const SearchOptions pinyinOff{.sort = SortKey::relevance, .ascending = false, .kind = std::nullopt, .pinyin = false};

// The set compared with plocate in ../shared/bench/README.md; then the rest of the query set.
const struct {
    // Becomes the benchmark's name after the slash, which --benchmark_filter matches; it may
    // differ from the text searched.
    const char* label;
    const char* text;
    const SearchOptions* options;
} queries[] = {
    {"report", "report", &relevance},
    {"re", "re", &relevance},
    {"a", "a", &relevance},
    {"qz", "qz", &relevance},
    {"*.pdf", "*.pdf", &relevance},
    {"regex_IMG", "regex:^IMG_[0-9]+", &relevance},
    {"rare15", "aboutalertcheck", &relevance},
    {"report_nopinyin", "report", &pinyinOff},
    {"r", "r", &relevance},
    {"report ext:pdf", "report ext:pdf", &relevance},
    {"!tmp", "!tmp", &relevance},
    {"kind:image dm:2024", "kind:image dm:2024", &relevance},
    {"regex_IMG_d", "regex:^IMG_\\d+", &relevance},
    {"~/Documents/", "~/Documents/", &relevance},
    {"wd", "wd", &relevance},
};

// Initialised before main, so the benchmarks are registered by the time the library runs them. It
// reads the table and the options, so it must stay below them: initialisation follows the order of
// definition.
const int registered = [] {
    for (bool large : {false, true})
        for (const auto& q : queries)
            latency(benchmark::RegisterBenchmark((std::string(large ? "search5m/" : "search/") + q.label).c_str(),
                                                 search, std::string(q.text), *q.options, large));
    // Each prefix is paired with the one before it: k = 1 searches "re" from the result of "r",
    // and k = 5 "report" from that of "repor".
    const char* typed[] = {"r", "re", "rep", "repo", "repor", "report"};
    for (size_t k = 1; k < std::size(typed); ++k)
        latency(benchmark::RegisterBenchmark((std::string("narrowed/") + typed[k]).c_str(), narrowed,
                                             std::string(typed[k - 1]), std::string(typed[k])));
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
