// The matching kernels over a synthetic names arena of the size of a whole-disk index (1,000,000
// names, about 24 bytes each, like the shared benchmark tree), one thread. Compare the vector kernels
// with their scalar twins and with memmem over the same bytes in the same run; absolute times on the
// shared machines are noisy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_match.h"

namespace {

// Names lie end to end in `bytes` with no separator: name i spans offsets[i] up to offsets[i + 1].
// The leading 0 makes `offsets` one longer than the number of names, hence the subtraction in
// count(), and lets the last name be read like the others.
struct Arena {
    std::string bytes;
    std::vector<uint32_t> offsets{0};
    uint32_t count() const { return static_cast<uint32_t>(offsets.size() - 1); }
};

// Word-and-separator names with extensions, a few Chinese and accented ones, deterministic.
const Arena& arena() {
    // Built once, on the first call, and then shared read-only. Each benchmark calls arena()
    // before its timed loop, so the construction never counts in a figure.
    static const Arena built = [] {
        static constexpr std::string_view words[] = {
            "IMG",    "photo",   "Report",  "draft",      "final", "notes",    "index", "main",  "test",   "build",
            "config", "backup",  "invoice", "Screenshot", "node",  "module",   "lib",   "src",   "data",   "project",
            "readme", "summary", "budget",  "meeting",    "video", "track",    "mix",   "paper", "thesis", "cache",
            "报告",   "文档",    "résumé",  "café",       "Album", "Vacation", "scan",  "copy",  "old",    "new"};
        static constexpr std::string_view separators[] = {"_", "-", " ", "", "."};
        static constexpr std::string_view extensions[] = {".jpg", ".pdf", ".txt", ".png", ".cpp", ".h",
                                                          ".js",  ".md",  ".mp3", ".zip", "",     ""};
        // A fixed seed with plain remainders gives the same names on every run, so figures can be
        // compared between runs. Adding, removing or reordering a draw changes all the names after
        // it.
        std::mt19937 rng(1);
        // `auto&` keeps the array type, which std::size needs; a by-value parameter would decay to
        // a pointer.
        auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
        Arena a;
        a.bytes.reserve(25'000'000);
        for (int i = 0; i < 1'000'000; ++i) {
            int parts = 1 + static_cast<int>(rng() % 3);
            // One to three words. For example, two parts with "_" and the extension ".pdf" can
            // give "photo_draft.pdf", 15 bytes. The separator or the extension may be empty, so
            // words can also touch.
            for (int p = 0; p < parts; ++p) {
                if (p) a.bytes += pick(separators);
                a.bytes += pick(words);
            }
            if (rng() % 3 == 0) a.bytes += std::to_string(rng() % 10000);
            a.bytes += pick(extensions);
            // The end of this name is also the start of the next one.
            a.offsets.push_back(static_cast<uint32_t>(a.bytes.size()));
        }
        return a;
    }();
    return built;
}

// Chosen by index through range(0). "qz" occurs nowhere, since no word or extension has a q, so it
// times a pass without hits. "report" and "vacation_old" match only when case is ignored, because
// the list spells the words "Report" and "Vacation".
constexpr std::string_view needles[] = {"report", "re", "a", "qz", "vacation_old"};

// The kernel is a template argument, so every variant runs through the same loop and must share
// one signature.
template <auto Scan>
void scanEntries(benchmark::State& state) {
    const Arena& a = arena();
    const std::string_view needle = needles[state.range(0)];
    const uint32_t caseSensitive = static_cast<uint32_t>(state.range(1));
    std::vector<uint32_t> out(4096);
    uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        // `out` holds 4096 ids, so a pass takes several calls, each starting where the last one
        // said to resume. The loop ends only if every call moves `resume` past `first`. The ids
        // are overwritten each time; just the count is kept.
        for (uint32_t first = 0; first < a.count();) {
            uint32_t resume = 0;
            hits += Scan(a.bytes.data(), a.offsets.data(), first, a.count(), needle.data(), needle.size(),
                         caseSensitive, out.data(), out.size(), &resume);
            first = resume;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
    state.SetLabel(std::string(needle) + (caseSensitive ? " cs" : " ci"));
}
// Five needles by two case settings, ten runs. The first list indexes `needles`, the second is the
// case-sensitive flag.
BENCHMARK(scanEntries<vorn_scan_entries>)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Name("vorn_scan_entries");
BENCHMARK(scanEntries<vorn_scan_entries_sse2>)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Name("vorn_scan_entries_sse2");
BENCHMARK(scanEntries<vorn_scan_entries_avx2>)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Name("vorn_scan_entries_avx2");
// Only "report" and "qz", both ignoring case.
BENCHMARK(scanEntries<vorn_scan_entries_scalar>)
    ->ArgsProduct({{0, 3}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Name("vorn_scan_entries_scalar");

// The floor: counting case-sensitive occurrences over the same bytes with glibc's memmem.
void memmemCount(benchmark::State& state) {
    const Arena& a = arena();
    const std::string_view needle = needles[state.range(0)];
    for (auto _ : state) {
        uint64_t hits = 0;
        const char* p = a.bytes.data();
        const char* end = p + a.bytes.size();
        while (const void* hit = memmem(p, static_cast<size_t>(end - p), needle.data(), needle.size())) {
            ++hits;
            // Stepping one byte past the start of a hit also counts overlapping ones: "aa" would
            // be found twice in "aaa". The search knows nothing of name boundaries.
            p = static_cast<const char*>(hit) + 1;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes.size()));
    state.SetLabel(std::string(needle));
}
BENCHMARK(memmemCount)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// One call per name, so the cost of short calls is included. The sum uses every return value,
// which keeps the calls from being dropped.
template <auto Quality>
void matchQuality(benchmark::State& state) {
    const Arena& a = arena();
    for (auto _ : state) {
        int64_t sum = 0;
        for (uint32_t id = 0; id < a.count(); ++id)
            sum += Quality(a.bytes.data() + a.offsets[id], a.offsets[id + 1] - a.offsets[id], "report", 6, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.count()));
}
BENCHMARK(matchQuality<vorn_match_quality>)->Unit(benchmark::kMillisecond)->Name("vorn_match_quality");
BENCHMARK(matchQuality<vorn_match_quality_scalar>)->Unit(benchmark::kMillisecond)->Name("vorn_match_quality_scalar");

void globMatch(benchmark::State& state) {
    const Arena& a = arena();
    for (auto _ : state) {
        int64_t hits = 0;
        for (uint32_t id = 0; id < a.count(); ++id)
            hits += vorn_glob_match("*.pdf", 5, a.bytes.data() + a.offsets[id], a.offsets[id + 1] - a.offsets[id], 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.count()));
}
BENCHMARK(globMatch)->Unit(benchmark::kMillisecond);

void nameCompare(benchmark::State& state) {
    const Arena& a = arena();
    for (auto _ : state) {
        int64_t sum = 0;
        // Compares each name with its neighbour. Stopping at id + 1 < count keeps offsets[id + 2]
        // in range: for 1,000,000 names the last id is 999,998 and reads the final offset.
        for (uint32_t id = 0; id + 1 < a.count(); ++id)
            sum += vorn_name_compare(a.bytes.data() + a.offsets[id], a.offsets[id + 1] - a.offsets[id],
                                     a.bytes.data() + a.offsets[id + 1], a.offsets[id + 2] - a.offsets[id + 1]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.count()));
}
BENCHMARK(nameCompare)->Unit(benchmark::kMillisecond);

void filterEntries(benchmark::State& state) {
    const Arena& a = arena();
    // The two columns are filled before timing starts, from a generator of their own: about one
    // entry in 16 gets flag 8, and kinds are spread evenly over 0 to 8.
    std::vector<uint8_t> flags(a.count()), kinds(a.count());
    std::mt19937 rng(2);
    for (uint32_t i = 0; i < a.count(); ++i) {
        flags[i] = static_cast<uint8_t>(rng() % 16 == 0 ? 8 : 0);
        kinds[i] = static_cast<uint8_t>(rng() % 9);
    }
    // Room for every entry, so even a filter that keeps them all fits.
    std::vector<uint32_t> out(a.count());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            vorn_filter_entries(0, a.count(), flags.data(), kinds.data(), 1u << 4, nullptr, out.data()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.count()));
}
BENCHMARK(filterEntries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
