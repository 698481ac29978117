// Save and load of the index of the shared 1,000,000-entry benchmark tree, warm cache:
//   build/bench/bench_persistence [--benchmark_filter=...]
// NUVRA_BENCH_TREE overrides the tree; NUVRA_BENCH_DB_DIR the folder the index file is written to
// (default $TMPDIR or /tmp, i.e. the disk: the save's fsync is part of what is measured). The tmpfs
// variant (/dev/shm) shows the cost without the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/ParallelLoop.h"
#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "scan/Scanner.h"
#include "vorn_crc32c.h"
#if NUVRA_BENCH_XXH3
#include <xxhash.h>
#endif

namespace {

using nuvra::IndexStore;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

const std::shared_ptr<IndexStore>& benchStore() {
    static const std::shared_ptr<IndexStore> store = [] {
        std::string root = fromEnvironment("NUVRA_BENCH_TREE", "/work/bench-data/t1m");
        // All four scope switches on, as `nuvra-cli index --all-scopes`: the whole tree is indexed.
        nuvra::IndexConfig config = nuvra::IndexConfig::standard(/*limited=*/false).withChosenRoot(root);
        config.widenScope(nuvra::IndexScope::everything());
        nuvra::Scanner scanner(config, nuvra::activeProcessorCount());
        auto scan = scanner.run();
        if (!scan) {
            std::fprintf(stderr, "cannot scan %s\n", root.c_str());
            std::exit(1);
        }
        return IndexStore::build(std::move(*scan), config);
    }();
    return store;
}

std::string indexFileIn(const std::string& folder) {
    return folder + "/nuvra-bench-" + std::to_string(::getpid()) + "/index.nuvra";
}

std::string diskFolder() { return fromEnvironment("NUVRA_BENCH_DB_DIR", fromEnvironment("TMPDIR", "/tmp").c_str()); }

void reportSizes(benchmark::State& state, const IndexStore& store) {
    state.counters["entries"] = static_cast<double>(store.count());
    state.counters["fileBytes"] = static_cast<double>(store.fileLength());
}

void saveTo(benchmark::State& state, const std::string& folder) {
    const IndexStore& store = *benchStore();
    std::string file = indexFileIn(folder);
    for (auto _ : state) store.save(file);
    reportSizes(state, store);
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}

void BM_SaveToDisk(benchmark::State& state) { saveTo(state, diskFolder()); }
BENCHMARK(BM_SaveToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_SaveToTmpfs(benchmark::State& state) {
    if (::access("/dev/shm", W_OK) != 0) {
        state.SkipWithError("/dev/shm is not writable");
        return;
    }
    saveTo(state, "/dev/shm");
}
BENCHMARK(BM_SaveToTmpfs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Loading ends with a searchable store: the columns are copied and validated. The lookup table that
// the manager builds afterwards (for change application) is measured separately.
void BM_Load(benchmark::State& state) {
    std::string file = indexFileIn(diskFolder());
    benchStore()->save(file);
    (void)IndexStore::load(file);  // warm the page cache
    for (auto _ : state) {
        auto loaded = IndexStore::load(file);
        if (!loaded) state.SkipWithError("the index did not load");
        benchmark::DoNotOptimize(loaded.get());
    }
    reportSizes(state, *benchStore());
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// What the manager and the one-shot search do: searchable from the file's pages, then (the manager)
// the columns copied into the store's own.
void BM_LoadMapped(benchmark::State& state) {
    const bool own = state.range(0) != 0;
    std::string file = indexFileIn(diskFolder());
    benchStore()->save(file);
    (void)IndexStore::load(file);
    for (auto _ : state) {
        auto loaded = IndexStore::loadMapped(file);
        if (!loaded) state.SkipWithError("the index did not load");
        if (own) loaded->ownColumns();
        benchmark::DoNotOptimize(loaded.get());
    }
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
BENCHMARK(BM_LoadMapped)->ArgName("ownColumns")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_LoadAndBuildTable(benchmark::State& state) {
    std::string file = indexFileIn(diskFolder());
    benchStore()->save(file);
    (void)IndexStore::load(file);
    for (auto _ : state) {
        auto loaded = IndexStore::load(file);
        if (!loaded) state.SkipWithError("the index did not load");
        loaded->buildHash();
        benchmark::DoNotOptimize(loaded.get());
    }
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
BENCHMARK(BM_LoadAndBuildTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The check a loaded index gets, over the whole file's mapped pages (warm), against the checksums it
// was chosen from: CRC-32C with the SSE4.2 instruction (what verifyChecksum uses where the CPU has it),
// its table-driven twin (elsewhere), and XXH3 from the system's libxxhash when the build found it.
void BM_Checksum(benchmark::State& state) {
    std::string file = indexFileIn(diskFolder());
    benchStore()->save(file);
    auto loaded = IndexStore::loadMapped(file);
    const std::string_view bytes = loaded->loadedFile().bytes;
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                if (IndexStore::verifyChecksum(bytes) != nuvra::IndexChecksum::sound)
                    state.SkipWithError("the file's checksum does not match");
                break;
            case 1:
                benchmark::DoNotOptimize(vorn_crc32c_scalar(0, bytes.data(), bytes.size()));
                break;
#if NUVRA_BENCH_XXH3
            case 2:
                benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
                break;
#endif
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
}
BENCHMARK(BM_Checksum)
    ->ArgName("crc32c_dispatched0_table1_xxh3_2")
    ->Arg(0)
    ->Arg(1)
#if NUVRA_BENCH_XXH3
    ->Arg(2)
#endif
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
