/*
 * Keeps the state that other threads may read behind one mutex, and uses a generation number to
 * turn outdated queued work into a no-op. Accessors copy single fields under that mutex, while
 * state changes go through setState(), which hands the news to report() for the listener's
 * executor. Both stop() and the destructor first clear active_ and raise generation_, then end the
 * event sources on the event queue and wait for queued work. stop() finishes by saving and keeps
 * the store; the destructor starts no save of its own.
 */
#include "live/IndexManager.h"

#include <chrono>
#include <utility>

#include "base/vorn_dir.h"
#include "index/IndexStore.h"
#include "scan/Scanner.h"

// The manager itself: its queues, accessors, state and reports, and stopping. Its jobs live beside it:
// loading and choosing how to start (IndexManagerLoad.cpp), catching up with the disk
// (IndexManagerCatchUp.cpp), watching and applying batches (IndexManagerBatches.cpp), scans and the
// rescan policy (IndexManagerRescan.cpp), and saving (IndexManagerSave.cpp).

namespace nuvra {

std::string_view text(IndexState state) {
    switch (state) {
        case IndexState::idle:
            return "idle";
        case IndexState::loading:
            return "loading";
        case IndexState::scanning:
            return "scanning";
        case IndexState::ready:
            return "ready";
    }
    // Reached only by a value outside the enumerators; with no default case, the compiler can
    // still warn when a new state is not handled above.
    return "idle";
}

std::string_view text(IndexFailure failure) {
    switch (failure) {
        case IndexFailure::scanFailed:
            return "scan failed";
        case IndexFailure::cannotWatch:
            return "cannot watch";
        case IndexFailure::cannotSave:
            return "cannot save";
        case IndexFailure::rootMissing:
            return "root missing";
        case IndexFailure::limitedWatching:
            return "limited watching";
        case IndexFailure::damagedIndex:
            return "damaged";
    }
    return "scan failed";
}

int64_t IndexManager::compactionThreshold(int64_t count, int64_t minimumDeleted) {
    // With the default minimum the two rules meet: 400000 / 4 is 100000, the same as just below
    // the limit. A store of 1000000 entries gives 250000, and since compactIfNeeded() compares
    // with a strict greater-than, it is compacted from 250001 deleted entries on.
    return count >= 400000 ? count / 4 : minimumDeleted;
}

std::optional<std::string> IndexManager::volumeIdentity(const std::string& root) {
    int32_t device = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    // Only the device matters here; the file id and type are filled in by the same call and
    // ignored. A root that cannot be examined has no identity.
    if (vorn_path_identity(root.c_str(), &device, &fileid, &type) != 0) return std::nullopt;
    return FSWatcher::uuid(device);
}

IndexManager::IndexManager(IndexConfig config, std::string dbPath, Options options,
                           std::shared_ptr<IndexListener> listener, std::shared_ptr<Executor> executor)
    : config_(std::move(config)),
      dbPath_(std::move(dbPath)),
      options_(std::move(options)),
      listener_(std::move(listener)),
      executor_(std::move(executor)),
      saveQueue_(std::make_shared<SerialQueue>("com.brindle.nuvra.save", QueuePriority::background)),
      scanQueue_(std::make_shared<SerialQueue>("com.brindle.nuvra.scan", QueuePriority::utility)),
      eventQueue_(std::make_shared<SerialQueue>("com.brindle.nuvra.events", QueuePriority::utility)),
      metadataQueue_(std::make_shared<SerialQueue>("com.brindle.nuvra.metadata", QueuePriority::background)) {}

// The order matters: the generation moves first so that queued continuations give up, and the
// scanner is cancelled so that waiting for the scan queue does not last a whole scan.
IndexManager::~IndexManager() {
    {
        std::lock_guard lock(lock_);
        active_ = false;
        ++generation_;
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
    }
    // The watchers and timers are only stopped here. Their objects stay until the last block,
    // after the queues have drained.
    eventQueue_->sync([this] {
        mountWatch_.reset();
        if (watcher_) watcher_->stop();
        if (scanWatcher_) scanWatcher_->stop();
        if (timer_) timer_->cancel();
        if (pendingNotification_) pendingNotification_->cancel();
        pendingNotification_.reset();
        if (rootPoll_) rootPoll_->cancel();
        rootPoll_.reset();
        if (unwatchedTimer_) unwatchedTimer_->cancel();
    });
    // Whatever was already queued now fails its generation check; let it finish while all is alive.
    metadataQueue_->sync([] {});
    scanQueue_->sync([] {});
    // Drained a second time, after the metadata and scan queues, so that anything their last work
    // posted here has also run.
    eventQueue_->sync([] {});
    saveQueue_->sync([] {});
    eventQueue_->sync([this] {
        watcher_.reset();
        scanWatcher_.reset();
        timer_.reset();
        unwatchedTimer_.reset();
    });
}

double IndexManager::now() const {
    // The steady clock keeps the notification throttle right when the system time is changed.
    if (options_.now) return options_.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t IndexManager::wallSeconds() const {
    // Wall time, because an index's age spans runs of the program and a steady clock's origin
    // means nothing in another run.
    if (options_.wallSeconds) return options_.wallSeconds();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Read accessors.

IndexManager::State IndexManager::state() const {
    std::lock_guard lock(lock_);
    return currentState_;
}

std::shared_ptr<const IndexStore> IndexManager::store() const { return liveStore(); }

// The returned pointer keeps its store alive even if compaction puts another in currentStore_
// meanwhile, so a caller should take it once and work on that copy.
std::shared_ptr<IndexStore> IndexManager::liveStore() const {
    std::lock_guard lock(lock_);
    return currentStore_;
}

int64_t IndexManager::scannedCount() const {
    std::lock_guard lock(lock_);
    // Nought whenever no scanner is registered, so this is progress and not the size of the index.
    return currentScanner_ ? currentScanner_->scannedCount() : 0;
}

bool IndexManager::isRescanning() const {
    std::lock_guard lock(lock_);
    return rescanning_;
}

std::optional<ApplySummary> IndexManager::lastSummary() const {
    std::lock_guard lock(lock_);
    return summary_;
}

int64_t IndexManager::replayedEventCount() const {
    std::lock_guard lock(lock_);
    return replayCount_;
}

bool IndexManager::reportedDataPrefix() const {
    std::lock_guard lock(lock_);
    return dataPrefix_;
}

double IndexManager::buildHashMs() const {
    std::lock_guard lock(lock_);
    return hashMs_;
}

std::string IndexManager::eventSourceDescription() const {
    std::lock_guard lock(lock_);
    return sourceDescription_;
}

// Generation and state.

bool IndexManager::isCurrentLocked(int64_t token) const { return active_ && generation_ == token; }

// The answer may be outdated as soon as the lock is released. Code that must act on it together
// with other guarded fields holds lock_ and asks isCurrentLocked(), as handleBatch() does.
bool IndexManager::isCurrent(int64_t token) const {
    std::lock_guard lock(lock_);
    return isCurrentLocked(token);
}

// The call may run after the caller has returned, so it has to capture its values by copy, not by
// reference.
void IndexManager::report(std::function<void(IndexListener&)> call) {
    if (!listener_) return;
    // The listener is shared with the posted work: it may run after the manager is gone.
    auto work = [listener = listener_, call = std::move(call)] { call(*listener); };
    if (executor_) {
        executor_->post(std::move(work));
    } else {
        runOnMain(std::move(work));
    }
}

void IndexManager::setState(State state) {
    {
        std::lock_guard lock(lock_);
        // Setting the same state again is silent, so the listener hears only real changes.
        if (state == currentState_) return;
        currentState_ = state;
    }
    // Posted with lock_ released: the mutex is not recursive, and a listener run at once by its
    // executor could otherwise block itself by calling state().
    report([state](IndexListener& listener) { listener.stateChanged(state); });
}

// Stopping.

void IndexManager::stopOnEventQueue() {
    {
        std::lock_guard lock(lock_);
        active_ = false;
        // From here on isCurrentLocked() refuses every token given out earlier, so a batch already
        // queued returns before it touches the store.
        ++generation_;
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
        rescanning_ = false;
    }
    // Outside the block above because setEventSource() takes lock_ itself.
    setEventSource(std::string());
    recoveryRescanPending_ = false;
    if (watcher_) watcher_->stop();
    watcher_.reset();
    // Serials are handed out from 1, so 0 matches no watcher.
    watcherSerial_ = 0;
    dropScanWatcher();
    if (timer_) timer_->cancel();
    timer_.reset();
    // A change still held back by the throttle is not announced after a stop.
    if (pendingNotification_) pendingNotification_->cancel();
    pendingNotification_.reset();
    if (rootPoll_) rootPoll_->cancel();
    rootPoll_.reset();
    unwatchedTimer_.reset();
    unwatched_.clear();
    catchUp_.reset();
    mountWatch_.reset();
    // currentStore_ is left alone, so searches still get answers and stop() has a store to save.
    setState(State::idle);
}

// The event queue goes first because its step cancels the scanner, which shortens the wait for the
// scan queue. Saving comes last, once the metadata and scan work queued so far has ended.
void IndexManager::stop() {
    eventQueue_->sync([this] { stopOnEventQueue(); });
    metadataQueue_->sync([] {});
    scanQueue_->sync([] {});
    saveNow();
}

}  // namespace nuvra
