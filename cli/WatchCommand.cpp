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
#include "query/Query.h"
#include "ScopeOptions.h"
#include "search/SearchSession.h"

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
    "A saved index is caught up with what changed while nothing watched, then every file's size and date\n"
    "is checked at idle priority:\n"
    "  index caught up: F folders checked, C changed, in T ms\n"
    "  index metadata checked: N files, U updated, in T ms\n"
    "or, where that cannot be trusted, read again in full: 'index rescanned in full: REASON'.\n"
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

// Reports the manager's events on standard error. Its calls run one at a time on the command's own
// report queue, so the lines never interleave and keep the order in which the manager saw them.
class WatchReporter final : public IndexListener {
public:
    explicit WatchReporter(pthread_t inputThread) : inputThread_(inputThread) {}

    bool failed() const { return failed_; }

    void stateChanged(IndexState state) override {
        switch (state) {
            case IndexState::loading:
            case IndexState::scanning:
                std::fprintf(stderr, "state: %s\n", std::string(text(state)).c_str());
                break;
            case IndexState::ready:
                reportReady();
                break;
            case IndexState::idle:
                break;
        }
    }
    // A loaded index that cannot be caught up is rescanned: it answers meanwhile, and the new one is
    // announced when it replaces it.
    void rescanStarted() override { std::fputs("state: scanning\n", stderr); }
    void fullScanChosen(FullScanReason reason) override { std::fprintf(stderr, "%s\n", logLine(reason).c_str()); }
    void caughtUp(const CatchUpSummary& summary) override { std::fprintf(stderr, "%s\n", logLine(summary).c_str()); }
    void drivesChanged(const DriveChange& change) override {
        for (const std::string& line : logLines(change)) std::fprintf(stderr, "%s\n", line.c_str());
    }
    void metadataChecked(const MetadataSummary& summary) override {
        std::fprintf(stderr, "%s\n", logLine(summary).c_str());
    }
    void rescanFinished() override { reportReady(); }
    void storeReplaced(const std::shared_ptr<const IndexStore>& store) override { store_ = store; }
    // A scanned index is watched before it is ready; a loaded one starts its watcher right after. The
    // source is named once, for the first index.
    void eventSourceChanged(const std::string& source) override {
        if (source.empty() || eventsReported_) return;
        eventsReported_ = true;
        std::fprintf(stderr, "events: %s\n", source.c_str());
    }
    void batchApplied(const ApplySummary& s) override {
        std::fprintf(stderr, "applied: +%lld ~%lld -%lld, %lld folders read, %.1f ms locked\n",
                     static_cast<long long>(s.inserted), static_cast<long long>(s.updated),
                     static_cast<long long>(s.removed), static_cast<long long>(s.scannedDirs), s.mutationMs);
    }
    void failed(IndexFailure failure, const std::string& reason) override {
        std::fprintf(stderr, "nuvra-cli: %s\n", reason.c_str());
        if (failure != IndexFailure::scanFailed) return;
        failed_ = true;
        // Closing standard input would not wake the read blocked on it; the signal does (its handler is
        // installed without SA_RESTART).
        stopRequested = true;
        pthread_kill(inputThread_, SIGTERM);
    }

private:
    void reportReady() {
        if (!store_) return;
        long long entries = store_->read([&] { return static_cast<long long>(store_->liveCount()); });
        std::fprintf(stderr, "state: ready (%lld entries)\n", entries);
    }

    const pthread_t inputThread_;
    std::shared_ptr<const IndexStore> store_;
    bool eventsReported_ = false;
    std::atomic<bool> failed_{false};
};

void answer(const std::string& text, const IndexManager& manager, SearchSession& session) {
    std::shared_ptr<const IndexStore> store = manager.store();
    if (!store) {
        std::puts("-- index not ready");
        return;
    }
    Query query = Query::parse(text, std::chrono::system_clock::now(), IndexConfig::homeDirectory());
    // Queries come one at a time, so no newer request can overtake this one.
    std::promise<SearchAnswer> answered;
    session.search(std::move(query), SearchOptions{}, store,
                   [&answered](const SearchAnswer& answer) { answered.set_value(answer); });
    SearchAnswer found = answered.get_future().get();
    // The paths are gathered under the read lock and written after it: a slow reader of standard
    // output must not hold off the change applier.
    std::string paths;
    store->read([&] {
        for (uint32_t id : found.result->items) {
            paths += store->pathBytes(id);
            paths += '\n';
        }
    });
    std::fwrite(paths.data(), 1, paths.size(), stdout);
    std::printf("-- %lld results in %.1f ms\n", static_cast<long long>(found.result->total), found.elapsedMs);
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
    auto reports = std::make_shared<QueueExecutor>(
        std::make_shared<SerialQueue>("com.brindle.nuvra.cli.reports", QueuePriority::userInitiated));
    auto reporter = std::make_shared<WatchReporter>(pthread_self());
    // Without --db the index lives in memory only.
    IndexManager manager(config, db.value_or(std::string()), options, reporter, reports);
    manager.start();

    SearchSession session(std::make_shared<InlineExecutor>());
    char* line = nullptr;
    size_t capacity = 0;
    while (!stopRequested) {
        ssize_t length = ::getline(&line, &capacity, stdin);
        if (length < 0) break;
        std::string text(line, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        answer(text, manager, session);
        std::fflush(stdout);
    }
    std::free(line);

    manager.stop();
    // Let the reports already posted reach standard error.
    reports->queue().sync([] {});
    return reporter->failed() ? 2 : 0;
}

}  // namespace nuvra::cli
