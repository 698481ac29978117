#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/Dispatch.h"
#include "Commands.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "live/FSWatcher.h"
#include "live/IndexManager.h"
#include "live/IndexUpdater.h"
#include "query/Query.h"
#include "ScopeOptions.h"
#include "search/SearchCache.h"
#include "search/Searcher.h"

namespace nuvra::cli {

namespace {

constexpr const char* watchHelp =
    "usage: nuvra-cli watch [--root DIR] [scope flags] [--db FILE] [--inotify]\n"
    "\n"
    "Keeps an index of DIR live from the kernel's file-system events and answers one query per line of\n"
    "standard input with the result paths in relevance order, then '-- N results in T ms' ('-- index not\n"
    "ready' while there is no index yet). Standard error names the event source, the state changes\n"
    "(state: loading, state: scanning, state: ready (N entries)) and every applied batch:\n"
    "  applied: +I ~U -R, F folders read, M ms locked\n"
    "Ends on end of input, SIGINT or SIGTERM, saving to FILE when --db was given (and every 30 minutes).\n"
    "\n"
    "options:\n"
    "  --db FILE         start from FILE when it holds an index of the same root and configuration,\n"
    "                    and save to it at the end\n"
    "  --inotify         use inotify even where fanotify is available\n";

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested = true; }

// No SA_RESTART: a signal interrupts the blocking read of standard input, so the loop ends cleanly.
void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Repeated queries are answered from the cache while the store and its version are unchanged; the cache
// is emptied when a rescan or compaction replaces the store, so old stores are not kept alive by it.
class CachedSearch {
public:
    std::shared_ptr<const SearchResult> search(const Query& query, const std::shared_ptr<IndexStore>& store,
                                               double& elapsedMs) {
        if (store.get() != lastStore_) {
            cache_.removeAll();
            lastStore_ = store.get();
        }
        auto started = std::chrono::steady_clock::now();
        if (auto hit = cache_.lookup(query, SearchOptions{}, *store)) {
            elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            return hit;
        }
        auto result = Searcher().search(query, SearchOptions{}, store, nullptr, [] { return false; });
        if (result) {
            elapsedMs = result->elapsedMs;
            cache_.insert(result);
        }
        return result;
    }

private:
    SearchCache cache_{/*maxEntries=*/32, /*maxItems=*/4'000'000};
    const IndexStore* lastStore_ = nullptr;
};

void answer(const std::string& text, const IndexManager& manager, CachedSearch& searcher) {
    std::shared_ptr<IndexStore> store = manager.store();
    if (!store) {
        std::puts("-- index not ready");
        return;
    }
    Query query = Query::parse(text, std::chrono::system_clock::now(), IndexConfig::homeDirectory());
    double elapsedMs = 0;
    auto result = searcher.search(query, store, elapsedMs);
    if (!result) {
        std::puts("-- 0 results in 0.0 ms");
        return;
    }
    // The paths are gathered under the read lock and written after it: a slow reader of standard
    // output must not hold off the change applier.
    std::string paths;
    store->read([&] {
        for (uint32_t id : result->items) {
            paths += store->pathBytes(id);
            paths += '\n';
        }
    });
    std::fwrite(paths.data(), 1, paths.size(), stdout);
    std::printf("-- %lld results in %.1f ms\n", static_cast<long long>(result->total), elapsedMs);
}

}  // namespace

int runWatch(Arguments& args) {
    ScopeOptions scope;
    std::optional<std::string> db;
    bool forceInotify = false;
    while (!args.done()) {
        std::optional<std::string> option = args.nextOption();
        if (!option) throw UsageError("watch takes no words: '" + args.word() + "' (queries come from standard input)");
        if (*option == "help") {
            std::fputs(watchHelp, stdout);
            std::fputs(ScopeOptions::helpText, stdout);
            return 0;
        }
        if (*option == "db") {
            db = args.value(*option);
        } else if (*option == "inotify") {
            args.noValue(*option);
            forceInotify = true;
        } else if (!scope.accept(*option, args)) {
            throw UsageError("unknown option '--" + *option + "' (see watch --help)");
        }
    }
    IndexConfig config = scope.config();
    if (IndexFileCheck check = db ? checkIndexFile(*db) : IndexFileCheck{}; !check.replaceable()) {
        std::fprintf(stderr, "nuvra-cli: %s\n", refusedIndexPathMessage(*db, check).c_str());
        return 2;
    }
    installSignalHandlers();

    IndexManager::Options options;
    options.eventSource = forceInotify ? FSEventSourceKind::inotify : FSEventSourceKind::automatic;
    // Without --db the index lives in memory only.
    IndexManager manager(config, db.value_or(std::string()), options);
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    const pthread_t inputThread = pthread_self();
    std::atomic<bool> eventsReported{false};
    std::atomic<bool> rescanReported{false};

    auto reportReady = [&manager] {
        std::shared_ptr<IndexStore> store = manager.store();
        if (!store) return;
        long long entries = store->read([&] { return static_cast<long long>(store->liveCount()); });
        std::fprintf(stderr, "state: ready (%lld entries)\n", entries);
    };
    // The callbacks run one at a time on the process's main queue, so their lines never interleave.
    manager.setOnStateChange([&](IndexManager::State state) {
        switch (state) {
            case IndexManager::State::loading:
            case IndexManager::State::scanning:
                std::fprintf(stderr, "state: %s\n", std::string(IndexManager::text(state)).c_str());
                break;
            case IndexManager::State::ready:
                // A scanned index is watched before it is ready; a loaded one starts its watcher right
                // after, so the event queue names it once that is done.
                if (!eventsReported.exchange(true)) {
                    std::string source = manager.eventSourceDescription();
                    if (!source.empty()) {
                        std::fprintf(stderr, "events: %s\n", source.c_str());
                    } else {
                        manager.eventQueue().async([&manager] {
                            std::string started = manager.eventSourceDescription();
                            if (!started.empty()) std::fprintf(stderr, "events: %s\n", started.c_str());
                        });
                    }
                }
                reportReady();
                break;
            case IndexManager::State::idle:
                if (stopping) break;
                std::fprintf(stderr, "nuvra-cli: cannot read folder %s\n", config.rootPath().c_str());
                failed = true;
                // Closing standard input would not wake the read blocked on it; the signal does (its
                // handler is installed without SA_RESTART).
                stopRequested = true;
                pthread_kill(inputThread, SIGTERM);
                break;
        }
    });
    // On Linux a loaded index is always rescanned (nothing kept the events of the time in between): the
    // loaded index answers meanwhile, and the new one is announced when it replaces it.
    // The hook runs on the manager's event queue; the line goes through the main queue like the state
    // lines, or it could overtake the "ready" of the index it is about to replace.
    manager.onRescanStart = [&] {
        runOnMain([&] {
            rescanReported = true;
            std::fputs("state: scanning\n", stderr);
        });
    };
    manager.setOnIndexChange([&] {
        if (rescanReported && !manager.isRescanning()) {
            rescanReported = false;
            reportReady();
        }
    });
    manager.setOnApply([](const ApplySummary& s) {
        std::fprintf(stderr, "applied: +%lld ~%lld -%lld, %lld folders read, %.1f ms locked\n",
                     static_cast<long long>(s.inserted), static_cast<long long>(s.updated),
                     static_cast<long long>(s.removed), static_cast<long long>(s.scannedDirs), s.mutationMs);
    });
    manager.start();

    CachedSearch searcher;
    char* line = nullptr;
    size_t capacity = 0;
    while (!stopRequested) {
        ssize_t length = ::getline(&line, &capacity, stdin);
        if (length < 0) break;
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        answer(text, manager, searcher);
        std::fflush(stdout);
    }
    std::free(line);

    stopping = true;
    manager.stop();
    // Callbacks already posted refer to the manager: let them run before it goes.
    std::promise<void> drained;
    runOnMain([&drained] { drained.set_value(); });
    drained.get_future().wait();
    return failed ? 2 : 0;
}

}  // namespace nuvra::cli
