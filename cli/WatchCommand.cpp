#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "Commands.h"
#include "Dispatch.h"
#include "FSWatcher.h"
#include "IndexStore.h"
#include "IndexUpdater.h"
#include "ParallelLoop.h"
#include "Query.h"
#include "Scanner.h"
#include "ScopeOptions.h"
#include "Searcher.h"

namespace nuvra::cli {

namespace {

constexpr const char* watchHelp =
    "usage: nuvra-cli watch [--root DIR] [scope flags] [--db FILE] [--inotify]\n"
    "\n"
    "Keeps an index of DIR live from the kernel's file-system events and answers one query per line of\n"
    "standard input with the result paths in relevance order, then '-- N results in T ms'. Standard\n"
    "error names the event source and reports every applied batch:\n"
    "  applied: +I ~U -R, F folders read, M ms locked\n"
    "Ends on end of input, SIGINT or SIGTERM, saving to FILE when --db was given.\n"
    "\n"
    "options:\n"
    "  --db FILE         start from FILE when it holds an index of the same root and configuration,\n"
    "                    and save to it at the end\n"
    "  --inotify         use inotify even where fanotify is available\n";

constexpr double kLatencySeconds = 0.15;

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

// The live store, swapped whole after a rescan; queries take a reference and keep it alive.
class LiveIndex {
public:
    std::shared_ptr<IndexStore> get() const {
        std::lock_guard lock(mutex_);
        return store_;
    }
    void set(std::shared_ptr<IndexStore> store) {
        std::lock_guard lock(mutex_);
        store_ = std::move(store);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<IndexStore> store_;
};

std::shared_ptr<IndexStore> scanStore(const IndexConfig& config) {
    std::fputs("state: scanning\n", stderr);
    uint64_t startedAt = FSWatcher::currentEventId();
    auto scan = Scanner(config, activeProcessorCount()).run();
    if (!scan) return nullptr;
    auto store = IndexStore::build(std::move(*scan), config);
    store->buildHash();
    store->setLastEventId(startedAt);
    return store;
}

std::shared_ptr<IndexStore> loadFitting(const std::string& file, const IndexConfig& config) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    std::fputs("state: loading\n", stderr);
    std::shared_ptr<IndexStore> store = IndexStore::load(file);
    if (!store || store->rootPath() != config.rootPath() || store->configFingerprint() != config.fingerprint())
        return nullptr;
    store->buildHash();
    return store;
}

void answer(const std::string& text, const LiveIndex& live) {
    std::shared_ptr<IndexStore> store = live.get();
    if (!store) {
        std::puts("-- index not ready");
        return;
    }
    Query query = Query::parse(text, std::chrono::system_clock::now(), IndexConfig::homeDirectory());
    auto result = Searcher().search(query, SearchOptions{}, store, nullptr, [] { return false; });
    if (!result) {
        std::puts("-- 0 results in 0.0 ms");
        return;
    }
    store->read([&] {
        for (uint32_t id : result->items) {
            std::string path = store->pathBytes(id);
            std::fwrite(path.data(), 1, path.size(), stdout);
            std::fputc('\n', stdout);
        }
    });
    std::printf("-- %lld results in %.1f ms\n", static_cast<long long>(result->total), result->elapsedMs);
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
    installSignalHandlers();

    LiveIndex live;
    auto events = std::make_shared<SerialQueue>("com.brindle.nuvra.events", QueuePriority::utility);
    IndexUpdater updater(config);
    std::shared_ptr<IndexStore> loaded = db ? loadFitting(*db, config) : nullptr;

    // Batches run on the events queue, behind the initial scan, so none is lost while it runs; applying
    // a change the scan already saw is harmless because the applier asks the disk.
    auto handler = [&](std::vector<FSChange> changes, bool mustRescanAll) {
        std::shared_ptr<IndexStore> store = live.get();
        if (mustRescanAll || !store) {
            if (auto fresh = scanStore(config)) {
                live.set(fresh);
                std::fprintf(stderr, "state: ready (%lld entries)\n", static_cast<long long>(fresh->liveCount()));
            }
            return;
        }
        ApplySummary s = updater.apply(changes, *store);
        if (changes.empty()) return;  // a history marker alone: nothing was applied
        std::fprintf(stderr, "applied: +%lld ~%lld -%lld, %lld folders read, %.1f ms locked\n",
                     static_cast<long long>(s.inserted), static_cast<long long>(s.updated),
                     static_cast<long long>(s.removed), static_cast<long long>(s.scannedDirs), s.mutationMs);
    };
    uint64_t since = loaded ? loaded->lastEventId() : FSWatcher::sinceNow;
    FSWatcher watcher({config.rootPath()}, since, kLatencySeconds, events, handler,
                      forceInotify ? FSEventSourceKind::inotify : FSEventSourceKind::automatic);
    if (loaded) {
        // No event history on Linux: the watcher reports a must-scan on the root, and the loaded index
        // answers queries while the rescan runs.
        live.set(loaded);
        std::fprintf(stderr, "state: ready (%lld entries)\n", static_cast<long long>(loaded->liveCount()));
    }
    if (!watcher.start()) {
        std::fprintf(stderr, "nuvra-cli: cannot watch %s for changes\n", config.rootPath().c_str());
        return 2;
    }
    std::fprintf(stderr, "events: %s\n", watcher.sourceDescription().c_str());
    if (!loaded) {
        events->async([&] {
            auto store = scanStore(config);
            if (!store) {
                std::fprintf(stderr, "nuvra-cli: cannot read folder %s\n", config.rootPath().c_str());
                stopRequested = true;
                ::close(STDIN_FILENO);
                return;
            }
            live.set(store);
            std::fprintf(stderr, "state: ready (%lld entries)\n", static_cast<long long>(store->liveCount()));
        });
    }

    char* line = nullptr;
    size_t capacity = 0;
    while (!stopRequested) {
        ssize_t length = ::getline(&line, &capacity, stdin);
        if (length < 0) break;
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        answer(text, live);
        std::fflush(stdout);
    }
    std::free(line);

    watcher.stop();
    events->sync([] {});  // let the batch in progress finish
    int status = 0;
    if (db) {
        if (auto store = live.get()) {
            try {
                store->save(*db);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "nuvra-cli: cannot save %s: %s\n", db->c_str(), error.what());
                status = 2;
            }
        }
    }
    return status;
}

}  // namespace nuvra::cli
