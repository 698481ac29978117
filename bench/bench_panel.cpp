// The result list's cost on screen: painting one full frame of its visible rows at device pixel ratio 2
// (icons already cached), and `show` of a result, at 100 and at 1,000,000 items of the 1,000,000-entry
// benchmark tree (../shared/bench/make_tree.py, seed 1), loaded from an index file that nuvra-cli made.
// Neither may depend on the result's size: the list holds the id array and builds only visible rows.
//
//   build/cli/nuvra-cli index --root /tmp/nuvra-bench/t1m --db /tmp/nuvra-bench/t1m.nuvra
//   NUVRA_BENCH_DB=/tmp/nuvra-bench/t1m.nuvra build/bench/bench_panel
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "index/IndexStore.h"
#include "panel/ResultsView.h"
#include "scan/IndexConfig.h"
#include "system/DesktopSetup.h"

namespace {

using namespace nuvra;

const std::shared_ptr<const IndexStore>& store() {
    static const std::shared_ptr<const IndexStore> loaded = [] {
        const char* path = std::getenv("NUVRA_BENCH_DB");
        const std::string db = path && *path ? path : "/tmp/nuvra-bench/t1m.nuvra";
        std::shared_ptr<const IndexStore> s = IndexStore::load(db);
        if (!s) {
            std::fprintf(stderr, "cannot load %s (make it with nuvra-cli index)\n", db.c_str());
            std::exit(1);
        }
        return s;
    }();
    return loaded;
}

// A result of the store's first `count` live entries, as a search for "e" would list them.
std::shared_ptr<const SearchResult> result(int64_t count) {
    auto r = std::make_shared<SearchResult>();
    r->store = store();
    const int64_t n = std::min<int64_t>(count, store()->count() - 1);
    r->items.resize(static_cast<size_t>(n));
    std::iota(r->items.begin(), r->items.end(), 1u);
    r->total = r->sortedCount = n;
    r->query = Query::parse("e", Date(std::chrono::seconds(1'700'000'000)), IndexConfig::homeDirectory());
    return r;
}

void BM_PaintFrame(benchmark::State& state) {
    app::ResultsView list;
    list.resize(800, 421);
    list.show(result(state.range(0)), 0, true);
    QImage frame(1600, 842, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    list.render(&frame);  // rows and icons built once, as on screen after the first frame
    QCoreApplication::processEvents();
    for (auto _ : state) {
        list.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_PaintFrame)->Arg(100)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A new result: the rows of the first frame are built from the store, icons still cached by type.
void BM_ShowAndPaint(benchmark::State& state) {
    app::ResultsView list;
    list.resize(800, 421);
    const std::shared_ptr<const SearchResult> r = result(state.range(0));
    QImage frame(1600, 842, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    list.show(r, 0, true);
    list.render(&frame);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        list.show(r, 0, true);
        list.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ShowAndPaint)->Arg(100)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Show(benchmark::State& state) {
    app::ResultsView list;
    list.resize(800, 421);
    const std::shared_ptr<const SearchResult> r = result(state.range(0));
    for (auto _ : state) list.show(r, 0, true);
}
BENCHMARK(BM_Show)->Arg(100)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    nuvra::app::prepareDesktop(/*snapshot=*/true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
