// The index manager under a burst of file creations, on a real folder watched through the kernel's
// events: how often the interface hears of index changes (at most once per second), the longest time a
// reader waited for the store's lock (the longest single write-lock hold), and when the last file
// became findable.
//
//   build/bench/bench_manager [BURST]        (default 100000 creations)
//
// The tree is a fresh temporary folder ($TMPDIR or /tmp) holding only the burst, unless NUVRA_BENCH_TREE
// names an existing tree (such as the 1,000,000-entry /work/bench-data/t1m): the burst then goes into
// a new folder inside it, removed at the end, and the tree is scanned in place, nothing copied.
//
// It also prints the memory of the first scan, the one the application makes without a saved index:
// the most resident at once until the index is ready, against what stays resident then. A burst of 0
// stops there and leaves the tree untouched.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "scan/IndexConfig.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A line of /proc/self/status such as "VmHWM:   123456 kB", in bytes; 0 when missing.
double statusBytes(const char* field) {
    double kilobytes = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, field, length) == 0 && line[length] == ':') kilobytes = std::atof(line + length + 1);
        std::fclose(status);
    }
    return kilobytes * 1024;
}

// What the manager reported, in the order it happened.
struct Observed final : nuvra::IndexListener {
    std::mutex lock;
    std::vector<Clock::time_point> notifications;
    std::vector<nuvra::ApplySummary> batches;
    nuvra::IndexManager::State state = nuvra::IndexManager::State::idle;

    void stateChanged(nuvra::IndexState now) override {
        std::lock_guard guard(lock);
        state = now;
    }
    void indexChanged() override {
        std::lock_guard guard(lock);
        notifications.push_back(Clock::now());
    }
    void batchApplied(const nuvra::ApplySummary& summary) override {
        std::lock_guard guard(lock);
        batches.push_back(summary);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the application sets it (app/system/MemoryTrim.cpp): blocks below 32 MiB from
    // the heap, which gives pages back only when trimmed.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    const long burst = argc > 1 ? std::atol(argv[1]) : 100000;
    const char* given = std::getenv("NUVRA_BENCH_TREE");
    std::string root;
    std::string folder;
    if (given && *given) {
        root = given;
        folder = root + "/bench-manager-burst";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nuvra-bench-manager-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        root = pattern;
        folder = root + "/burst";
    }
    nuvra::IndexConfig config = nuvra::IndexConfig::standard(/*limited=*/false).withChosenRoot(root);
    config.widenScope(nuvra::IndexScope::everything());

    auto seen = std::make_shared<Observed>();
    nuvra::IndexManager manager(config, /*dbPath=*/"", nuvra::IndexManager::Options(), seen,
                                std::make_shared<nuvra::InlineExecutor>());
    manager.start();
    const auto startDeadline = Clock::now() + std::chrono::minutes(5);
    auto ready = [&] {
        std::lock_guard guard(seen->lock);
        return seen->state == nuvra::IndexManager::State::ready && !manager.eventSourceDescription().empty();
    };
    while (!ready() && Clock::now() < startDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ready()) {
        std::fprintf(stderr, "the index of %s did not become ready\n", root.c_str());
        return 1;
    }
    auto store = manager.store();
    std::printf("index of %s: %lld entries, events: %s\n", root.c_str(),
                static_cast<long long>(store->read([&] { return store->count(); })),
                manager.eventSourceDescription().c_str());
    // The application trims the heap shortly after the index is ready.
    malloc_trim(0);
    const double peakBytes = statusBytes("VmHWM"), residentBytes = statusBytes("VmRSS");
    std::printf("first scan: peak resident %.1f MB, resident when ready %.1f MB (peak %.2fx); store %.1f MB\n",
                peakBytes / 1e6, residentBytes / 1e6, peakBytes / residentBytes,
                static_cast<double>(store->read([&] { return store->allocatedBytes(); })) / 1e6);
    if (burst == 0) {
        manager.stop();
        return 0;
    }
    fs::create_directory(folder);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    {
        std::lock_guard guard(seen->lock);
        seen->notifications.clear();
        seen->batches.clear();
    }

    // A reader that takes the lock over and over: its longest wait is the longest write-lock hold.
    std::atomic<bool> probing{true};
    double longestWaitMs = 0;
    std::thread probe([&] {
        while (probing) {
            auto before = Clock::now();
            store->read([] {});
            longestWaitMs = std::max(longestWaitMs, 1000 * secondsBetween(before, Clock::now()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    const auto started = Clock::now();
    std::string last;
    for (long k = 0; k < burst; ++k) {
        last = folder + "/b" + std::to_string(k);
        int fd = ::open(last.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    const auto created = Clock::now();
    // The live store may be replaced (a compaction or a rescan); follow the manager's.
    auto findable = [&] {
        auto live = manager.store();
        return live->read([&] { return live->resolve(last).has_value(); });
    };
    while (!findable() && secondsBetween(created, Clock::now()) < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto appeared = Clock::now();
    // The throttle's last, delayed notification follows within a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    probing = false;
    probe.join();
    manager.stop();

    std::lock_guard guard(seen->lock);
    const auto& times = seen->notifications;
    double shortestGap = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        double gap = secondsBetween(times[i - 1], times[i]);
        shortestGap = i == 1 ? gap : std::min(shortestGap, gap);
    }
    const double span = times.size() >= 2 ? secondsBetween(times.front(), times.back()) : 0;
    double longestBatchMs = 0;
    int64_t inserted = 0;
    for (const auto& batch : seen->batches) {
        longestBatchMs = std::max(longestBatchMs, batch.mutationMs);
        inserted += batch.inserted;
    }
    std::printf("burst of %ld creations in %.1f s; last one findable %.0f ms after its creation\n", burst,
                secondsBetween(started, created), 1000 * secondsBetween(created, appeared));
    std::printf(
        "%zu batches, %lld entries inserted; longest write-lock hold seen by a reader %.1f ms, "
        "longest locked time of one batch %.1f ms\n",
        seen->batches.size(), static_cast<long long>(inserted), longestWaitMs, longestBatchMs);
    std::printf("  per batch (inserted/updated/folders read/ms locked):");
    for (const auto& batch : seen->batches)
        std::printf(" %lld/%lld/%lld/%.0f", static_cast<long long>(batch.inserted),
                    static_cast<long long>(batch.updated), static_cast<long long>(batch.scannedDirs), batch.mutationMs);
    std::printf("\n");
    std::printf(
        "index-change notifications: %zu, the first and the last %.1f s apart (%.2f per second), "
        "shortest gap %.3f s\n",
        times.size(), span, span > 0 ? static_cast<double>(times.size() - 1) / span : 0.0, shortestGap);

    std::error_code ignored;
    fs::remove_all(given && *given ? folder : root, ignored);
    return 0;
}
