#include "live/IndexManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/ParallelLoop.h"
#include "base/vorn_dir.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "live/MetadataCheck.h"
#include "scan/Scanner.h"
#include "scan/ScanOutput.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

namespace {

// A scan of a busy tree can see many changes; past this many the kept ones are worth less than a
// fresh look, so they are dropped and one more rescan follows.
constexpr size_t maxBufferedChanges = 1'000'000;

// How often a root that went away is looked for. One stat a second costs nothing measurable, and
// nothing else would tell: the folder that would report its return is not watched.
constexpr double rootPollSeconds = 1.0;

bool isFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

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
    }
    return "scan failed";
}

int64_t IndexManager::compactionThreshold(int64_t count, int64_t minimumDeleted) {
    return count >= 400000 ? count / 4 : minimumDeleted;
}

std::optional<std::string> IndexManager::volumeIdentity(const std::string& root) {
    int32_t device = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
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

IndexManager::~IndexManager() {
    {
        std::lock_guard lock(lock_);
        active_ = false;
        ++generation_;
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
    }
    eventQueue_->sync([this] {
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
    if (options_.now) return options_.now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t IndexManager::wallSeconds() const {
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

std::shared_ptr<IndexStore> IndexManager::liveStore() const {
    std::lock_guard lock(lock_);
    return currentStore_;
}

int64_t IndexManager::scannedCount() const {
    std::lock_guard lock(lock_);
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

bool IndexManager::isCurrent(int64_t token) const {
    std::lock_guard lock(lock_);
    return isCurrentLocked(token);
}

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
        if (state == currentState_) return;
        currentState_ = state;
    }
    report([state](IndexListener& listener) { listener.stateChanged(state); });
}

// Start, load and scan.

void IndexManager::start() {
    eventQueue_->async([this] {
        int64_t token = 0;
        {
            std::lock_guard lock(lock_);
            if (active_) return;
            active_ = true;
            replayCount_ = 0;
            dataPrefix_ = false;
            token = ++generation_;
        }
        setState(State::loading);
        scanQueue_->async([this, token, config = config_] { loadStep(token, config); });
    });
}

void IndexManager::loadStep(int64_t token, const IndexConfig& config) {
    if (!isCurrent(token)) return;
    std::optional<std::string> volume = volumeIdentity(config.rootPath());
    // Served from the file's pages at first; the columns become the store's own before any change.
    std::shared_ptr<IndexStore> loaded = dbPath_.empty() ? nullptr : IndexStore::loadMapped(dbPath_);
    if (loaded && loaded->configFingerprint() == config.fingerprint() && loaded->rootPath() == config.rootPath() &&
        volume && loaded->volumeId() == *volume) {
        eventQueue_->async([this, token, loaded, config] { loadedContinuation(token, loaded, config); });
        return;
    }
    if (!isCurrent(token)) return;
    // No file is a first start, not a fallback: nothing to say.
    if (loaded) {
        reportFullScan(loaded->rootPath() != config.rootPath()                 ? FullScanReason::otherRoot
                       : loaded->configFingerprint() != config.fingerprint() ? FullScanReason::configChanged
                                                                             : FullScanReason::volumeChanged);
    } else if (!dbPath_.empty() && checkIndexFile(dbPath_).state != IndexFileState::absent) {
        reportFullScan(FullScanReason::unreadableIndex);
    }
    // Only an index of ours goes; anything else at the path is somebody's data, and the save refuses it.
    if (!dbPath_.empty() && checkIndexFile(dbPath_).state == IndexFileState::index) {
        std::error_code ignored;
        std::filesystem::remove(dbPath_, ignored);
    }
    eventQueue_->async([this, token, config, volume] {
        if (!isCurrent(token)) return;
        setState(State::scanning);
        startScanWatcher(config.rootPath(), token);
        scanQueue_->async([this, token, config, volume] { runScan(config, token, /*isRescan=*/false, volume); });
    });
}

void IndexManager::loadedContinuation(int64_t token, std::shared_ptr<IndexStore> store, const IndexConfig& config) {
    if (!isCurrent(token)) return;
    {
        std::lock_guard lock(lock_);
        currentStore_ = store;
        hashMs_ = 0;
    }
    // A just-loaded index is not written back until it changes.
    saveQueue_->sync([&] {
        savedStore_ = store;
        savedVersion_ = store->version();
    });
    // The store first, so that whoever hears "ready" can already show it.
    notifyIndex(/*replaced=*/true);
    setState(State::ready);
    if (onBeforeLoadedHashBuild) onBeforeLoadedHashBuild();

    // Searches read the store meanwhile; only installing the table excludes them.
    auto started = std::chrono::steady_clock::now();
    auto table = store->makeHash();
    store->write([&] { store->installHash(table); });
    {
        std::lock_guard lock(lock_);
        hashMs_ = millisecondsSince(started);
    }
    // This queue is the store's only writer, and nothing has been applied yet.
    store->ownColumns();
    updater_ = std::make_unique<IndexUpdater>(config);
    std::optional<FullScanReason> blocker =
        catchUpBlocker(*store, FSWatcher::currentEventId(), wallSeconds(), maxIndexAgeSeconds);
    if (blocker) reportFullScan(*blocker);
    startWatcher(*store, token, /*catchUp=*/!blocker);
    startTimer();
    scanLatestConfigIfNeeded();

    // A week-old index answers for a minute first, as the application settles; the other reasons leave
    // nothing worth waiting for.
    if (blocker == FullScanReason::weekOld) {
        eventQueue_->asyncAfter(options_.ageRescanDelaySeconds, [this, token] {
            if (isCurrent(token)) beginRescan();
        });
    } else if (blocker) {
        beginRescan();
    }
}

void IndexManager::reportFullScan(FullScanReason reason) {
    report([reason](IndexListener& listener) { listener.fullScanChosen(reason); });
}

// On the event queue, from the watcher, once its source is armed.
std::optional<std::vector<FSChange>> IndexManager::catchUpHistory(int64_t token, uint64_t sinceWhen) {
    std::shared_ptr<IndexStore> live = liveStore();
    if (!isCurrent(token) || !live) return std::vector<FSChange>{};
    auto started = std::chrono::steady_clock::now();
    std::vector<std::string> mountsNow = mountPointsBelow(live->rootPath());
    const auto margin = static_cast<uint64_t>(std::max(0.0, options_.catchUpMarginSeconds) * 1e9);
    uint64_t since = sinceWhen > margin ? sinceWhen - margin : 0;
    FolderReplay replay = live->read([&] { return replayChangedFolders(*live, since, mountsNow); });
    if (replay.rootReplaced) {
        reportFullScan(FullScanReason::rootReplaced);
        return std::nullopt;
    }
    catchUp_ = CatchUpRun{.started = started, .summary = replay.summary, .mountsNow = std::move(mountsNow)};
    if (onCatchUpReplay) onCatchUpReplay();
    return std::move(replay.changes);
}

// The history is applied: the index knows the disk's names again, and the mounts below the root as
// they are now. Sizes and dates of files written in place are checked next.
void IndexManager::finishCatchUp(int64_t token) {
    CatchUpRun run = std::move(*catchUp_);
    catchUp_.reset();
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live) return;
    live->write([&] { live->setMountPoints(std::move(run.mountsNow)); });
    run.summary.elapsedMs = millisecondsSince(run.started);
    report([summary = run.summary](IndexListener& listener) { listener.caughtUp(summary); });
    metadataQueue_->async([this, token, live] { checkMetadata(token, live); });
}

// On the metadata queue. What differs is applied on the event queue like any batch, so the store keeps
// its one writer; the summary is posted behind those batches, so it is heard once they are applied.
void IndexManager::checkMetadata(int64_t token, std::shared_ptr<IndexStore> store) {
    if (!isCurrent(token)) return;
    lowerThreadToIdle();
    if (onMetadataCheckStart) onMetadataCheckStart();
    auto cancelled = [&] { return !isCurrent(token) || liveStore() != store; };
    auto submit = [&](std::vector<FSChange> changes) {
        eventQueue_->async([this, token, changes = std::move(changes)] {
            if (isCurrent(token) && !rootPoll_) applyLive(changes);
        });
    };
    std::optional<MetadataSummary> summary = MetadataCheck().run(*store, cancelled, submit);
    if (!summary) return;
    eventQueue_->async([this, token, summary = *summary] {
        if (!isCurrent(token)) return;
        report([summary](IndexListener& listener) { listener.metadataChecked(summary); });
    });
}

void IndexManager::runScan(const IndexConfig& config, int64_t token, bool isRescan, std::optional<std::string> volume) {
    uint64_t startedAt = FSWatcher::currentEventId();
    // What a later start compares with to catch up, as it was before the scan looked.
    int32_t rootDev = 0;
    uint64_t rootFileId = 0;
    uint32_t rootType = 0;
    if (vorn_path_identity(config.rootPath().c_str(), &rootDev, &rootFileId, &rootType) != 0) rootFileId = 0;
    std::vector<std::string> mounts = mountPointsBelow(config.rootPath());
    auto scanner = std::make_shared<Scanner>(config, activeProcessorCount());
    {
        std::lock_guard lock(lock_);
        if (!isCurrentLocked(token)) return;
        currentScanner_ = scanner;
    }
    if (onScanStart) onScanStart();
    std::optional<ScanOutput> output = scanner->run();
    if (onScanOutput) onScanOutput();
    if (output && isCurrent(token)) {
        std::shared_ptr<IndexStore> store = IndexStore::build(std::move(*output), config);
        auto started = std::chrono::steady_clock::now();
        store->write([&] { store->installHash(store->makeHash()); });
        double buildMs = millisecondsSince(started);
        store->setLastEventId(startedAt);
        store->setScanFinishedAt(static_cast<uint64_t>(wallSeconds()));
        store->setVolumeId(volume.value_or(std::string()));
        store->setRootFileId(rootFileId);
        store->setMountPoints(std::move(mounts));
        eventQueue_->async([this, token, store, buildMs, config] { scanFinished(token, store, buildMs, config); });
        return;
    }
    eventQueue_->async([this, token, isRescan] { scanFailed(token, isRescan); });
}

void IndexManager::scanFailed(int64_t token, bool isRescan) {
    if (rootPoll_) return;  // cancelled because the root went away, which was reported
    {
        std::lock_guard lock(lock_);
        if (!isCurrentLocked(token)) return;
        currentScanner_.reset();
        rescanning_ = false;
        if (!isRescan) active_ = false;
    }
    dropScanWatcher();
    std::string reason = "cannot read folder " + config_.rootPath();
    report([reason](IndexListener& listener) { listener.failed(IndexFailure::scanFailed, reason); });
    if (isRescan) {
        report([](IndexListener& listener) { listener.rescanFinished(); });
    } else {
        setState(State::idle);
    }
}

void IndexManager::scanFinished(int64_t token, std::shared_ptr<IndexStore> store, double buildMs,
                                const IndexConfig& config) {
    if (!isCurrent(token)) return;
    // The root went away after the scanner had read it: what it found is gone too.
    if (rootPoll_) return;
    if (state() == State::ready && !isFolder(config.rootPath())) {
        rootWentAway(token, config);
        return;
    }
    // The scan's own watcher has run since before the scan began; it serves the new store.
    catchUp_.reset();
    if (watcher_) watcher_->stop();
    watcher_ = std::move(scanWatcher_);
    watcherSerial_ = std::exchange(scanWatcherSerial_, 0);
    std::vector<FSChange> missed = std::exchange(scanBuffer_, {});
    bool wasRescan = false;
    {
        std::lock_guard lock(lock_);
        currentStore_ = store;
        currentScanner_.reset();
        wasRescan = std::exchange(rescanning_, false);
        hashMs_ = buildMs;
    }
    setEventSource(watcher_ ? watcher_->sourceDescription() : std::string());
    updater_ = std::make_unique<IndexUpdater>(config);
    // Changes the scan may have missed; the applier asks the disk, so the ones it saw are harmless.
    if (!missed.empty()) applyLive(missed);
    notifyIndex(/*replaced=*/true);
    setState(State::ready);
    if (wasRescan) report([](IndexListener& listener) { listener.rescanFinished(); });
    saveNow();
    startTimer();
    scanLatestConfigIfNeeded();
    bool rescanning = isRescanning();
    if (recoveryRescanPending_ && !rescanning) {
        recoveryRescanPending_ = false;
        beginRescan();
    }
}

void IndexManager::beginRescan() {
    int64_t token = 0;
    {
        std::lock_guard lock(lock_);
        if (!active_ || currentState_ != State::ready || rescanning_) return;
        rescanning_ = true;
        token = generation_;
    }
    report([](IndexListener& listener) { listener.rescanStarted(); });
    IndexConfig config = config_;
    startScanWatcher(config.rootPath(), token);
    scanQueue_->async([this, token, config] {
        if (!isCurrent(token)) return;
        runScan(config, token, /*isRescan=*/true, volumeIdentity(config.rootPath()));
    });
}

void IndexManager::rescan() {
    eventQueue_->async([this] { beginRescan(); });
}

void IndexManager::updateConfig(IndexConfig config) {
    eventQueue_->async([this, config = std::move(config)]() mutable {
        if (config.fingerprint() == config_.fingerprint()) return;
        config_ = std::move(config);
        beginRescan();
    });
}

void IndexManager::scanLatestConfigIfNeeded() {
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live || live->configFingerprint() != config_.fingerprint()) beginRescan();
}

// Watchers and batches.

FSWatcher::Handler IndexManager::handlerFor(int64_t token, uint64_t serial) {
    return [this, token, serial](std::vector<FSChange> changes, bool mustRescanAll) {
        handleBatch(token, serial, std::move(changes), mustRescanAll);
    };
}

void IndexManager::startWatcher(const IndexStore& store, int64_t token, bool catchUp) {
    uint64_t serial = nextWatcherSerial_++;
    auto watcher = std::make_unique<FSWatcher>(std::vector<std::string>{store.rootPath()},
                                               catchUp ? store.lastEventId() : FSWatcher::sinceNow,
                                               options_.latencySeconds, eventQueue_, handlerFor(token, serial),
                                               options_.eventSource);
    if (catchUp)
        watcher->setHistory([this, token](uint64_t sinceWhen) { return catchUpHistory(token, sinceWhen); });
    if (watcher_) watcher_->stop();
    watcher_.reset();
    watcherSerial_ = 0;
    if (!watcher->start()) {
        reportCannotWatch(store.rootPath());
        setEventSource(std::string());
        return;
    }
    watcher_ = std::move(watcher);
    watcherSerial_ = serial;
    setEventSource(watcher_->sourceDescription());
}

void IndexManager::setEventSource(std::string description) {
    {
        std::lock_guard lock(lock_);
        if (description == sourceDescription_) return;
        sourceDescription_ = description;
    }
    report([description](IndexListener& listener) { listener.eventSourceChanged(description); });
}

void IndexManager::reportCannotWatch(const std::string& root) {
    std::string reason = "cannot watch " + root + " for changes";
    report([reason](IndexListener& listener) { listener.failed(IndexFailure::cannotWatch, reason); });
}

void IndexManager::startScanWatcher(const std::string& root, int64_t token) {
    dropScanWatcher();
    uint64_t serial = nextWatcherSerial_++;
    auto watcher =
        std::make_unique<FSWatcher>(std::vector<std::string>{root}, FSWatcher::sinceNow, options_.latencySeconds,
                                    eventQueue_, handlerFor(token, serial), options_.eventSource);
    if (!watcher->start()) {
        reportCannotWatch(root);
        return;
    }
    scanWatcher_ = std::move(watcher);
    scanWatcherSerial_ = serial;
}

void IndexManager::dropScanWatcher() {
    if (scanWatcher_) scanWatcher_->stop();
    scanWatcher_.reset();
    scanWatcherSerial_ = 0;
    scanBuffer_.clear();
}

void IndexManager::rootWentAway(int64_t token, const IndexConfig& config) {
    catchUp_.reset();
    if (watcher_) watcher_->stop();
    watcher_.reset();
    watcherSerial_ = 0;
    dropScanWatcher();
    recoveryRescanPending_ = false;
    unwatched_.clear();
    ScanOutput rootOnly;
    std::shared_ptr<IndexStore> empty = IndexStore::build(std::move(rootOnly), config);
    empty->write([&] { empty->installHash(empty->makeHash()); });
    empty->setScanFinishedAt(static_cast<uint64_t>(wallSeconds()));
    bool wasRescan = false;
    {
        std::lock_guard lock(lock_);
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
        wasRescan = std::exchange(rescanning_, false);
        currentStore_ = empty;
    }
    setEventSource(std::string());
    updater_ = std::make_unique<IndexUpdater>(config);
    std::string reason = config.rootPath() + " is gone; it is indexed again when it comes back";
    report([reason](IndexListener& listener) { listener.failed(IndexFailure::rootMissing, reason); });
    notifyIndex(/*replaced=*/true);
    setState(State::ready);
    if (wasRescan) report([](IndexListener& listener) { listener.rescanFinished(); });
    pollForRoot(token);
}

void IndexManager::pollForRoot(int64_t token) {
    rootPoll_ = eventQueue_->asyncAfter(rootPollSeconds, [this, token] {
        if (!isCurrent(token)) return;
        rootPoll_.reset();
        if (isFolder(config_.rootPath())) {
            beginRescan();
        } else {
            pollForRoot(token);
        }
    });
}

void IndexManager::noteUnwatched(const std::vector<FSChange>& changes) {
    size_t before = unwatched_.size();
    for (const FSChange& change : changes)
        if (change.flags & FSEventFlag::notWatched) unwatched_.insert(change.path);
    if (unwatched_.size() == before) return;
    if (!unwatchedTimer_) {
        unwatchedTimer_ = std::make_unique<TimerSource>(eventQueue_, options_.unwatchedRereadSeconds,
                                                        options_.unwatchedRereadSeconds, [this] { rereadUnwatched(); });
    }
    if (limitReported_) return;
    limitReported_ = true;
    char interval[32];
    std::snprintf(interval, sizeof interval, "%g", options_.unwatchedRereadSeconds);
    std::string reason = "the watch limit is reached: " + std::to_string(unwatched_.size()) +
                         " new folders are not watched and are read again every " + interval +
                         " s (raise it with: sysctl fs.inotify.max_user_watches=524288)";
    report([reason](IndexListener& listener) { listener.failed(IndexFailure::limitedWatching, reason); });
}

// Each folder is read whole, as a must-scan: the cost is that of reading its subtree. Folders that
// were removed leave the list; one that a later watcher covers is read needlessly, but correctly.
void IndexManager::rereadUnwatched() {
    std::vector<FSChange> changes;
    for (auto it = unwatched_.begin(); it != unwatched_.end();) {
        if (!isFolder(*it)) {
            it = unwatched_.erase(it);
            continue;
        }
        changes.push_back(FSChange{*it, FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir, 0});
        ++it;
    }
    if (!changes.empty() && !rootPoll_) applyLive(changes);
}

void IndexManager::deliver(std::vector<FSChange> changes, bool mustRescanAll) {
    eventQueue_->async([this, changes = std::move(changes), mustRescanAll]() mutable {
        int64_t token = 0;
        {
            std::lock_guard lock(lock_);
            token = generation_;
        }
        if (scanWatcher_) {
            std::vector<FSChange> copy = changes;
            handleBatch(token, scanWatcherSerial_, std::move(copy), mustRescanAll);
        }
        handleBatch(token, watcherSerial_, std::move(changes), mustRescanAll);
    });
}

void IndexManager::handleBatch(int64_t token, uint64_t serial, std::vector<FSChange> changes, bool mustRescanAll) {
    bool ready = false;
    {
        std::lock_guard lock(lock_);
        if (!isCurrentLocked(token)) return;
        if (watcher_ && serial == watcherSerial_) {
            replayCount_ = watcher_->replayedEventCount();
            dataPrefix_ = watcher_->reportedDataPrefix();
        }
        ready = currentState_ == State::ready;
    }
    if (rootPoll_) return;  // the root is gone; nothing is watched until it is back
    // The root's own removal or rename reaches no parent watch, and every change below it then names a
    // path that is gone; one stat a batch tells.
    if (ready && !isFolder(config_.rootPath())) {
        rootWentAway(token, config_);
        return;
    }
    noteUnwatched(changes);
    if (serial != 0 && serial == scanWatcherSerial_) {
        bufferForScan(changes, mustRescanAll);
        return;
    }
    if (serial != watcherSerial_) return;  // from a watcher already replaced

    bool scanRunning = false;
    {
        std::lock_guard lock(lock_);
        scanRunning = rescanning_ || currentState_ == State::scanning;
    }
    if (mustRescanAll) {
        catchUp_.reset();  // the rescan finds all the catch-up would have
        if (scanRunning) {
            recoveryRescanPending_ = true;
        } else {
            beginRescan();
        }
        return;
    }
    if (!changes.empty()) applyLive(changes);
    if (catchUp_ && watcher_ && watcher_->historyComplete()) finishCatchUp(token);
}

void IndexManager::bufferForScan(std::vector<FSChange>& changes, bool mustRescanAll) {
    if (mustRescanAll || scanBuffer_.size() + changes.size() > maxBufferedChanges) {
        // The scan may already have passed what was lost: look once more when it is done.
        recoveryRescanPending_ = true;
        scanBuffer_.clear();
        return;
    }
    for (FSChange& change : changes) {
        if (change.flags == FSEventFlag::historyDone) continue;
        scanBuffer_.push_back(std::move(change));
    }
}

void IndexManager::applyLive(const std::vector<FSChange>& changes) {
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live || !updater_) return;
    uint64_t before = live->read([&] { return live->version(); });
    ApplySummary summary = updater_->apply(changes, *live);
    uint64_t after = live->read([&] { return live->version(); });
    {
        std::lock_guard lock(lock_);
        summary_ = summary;
    }
    report([summary](IndexListener& listener) { listener.batchApplied(summary); });
    compactIfNeeded(after != before);
}

void IndexManager::compactIfNeeded(bool changed) {
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live) return;
    bool due = live->read([&] {
        return static_cast<int64_t>(live->deletedCount()) >
               compactionThreshold(live->count(), options_.compactionMinimumDeleted);
    });
    if (due) {
        std::shared_ptr<IndexStore> compact = live->read([&] { return live->compacted(); });
        {
            std::lock_guard lock(lock_);
            currentStore_ = compact;
        }
        notifyIndex(/*replaced=*/true);
        return;
    }
    if (changed) notifyIndex(/*replaced=*/false);
}

void IndexManager::notifyIndex(bool replaced) {
    if (replaced) {
        std::shared_ptr<const IndexStore> live = liveStore();
        report([live](IndexListener& listener) { listener.storeReplaced(live); });
    }
    if (!replaced && now() - lastNotification_ < notificationIntervalSeconds) {
        if (pendingNotification_) return;
        double delay = std::max(0.0, lastNotification_ + notificationIntervalSeconds - now());
        pendingNotification_ = eventQueue_->asyncAfter(delay, [this] {
            {
                std::lock_guard lock(lock_);
                if (!active_) return;
            }
            pendingNotification_.reset();
            // Announced as it stands: a clock that did not move (as in tests) must not postpone it again.
            announceIndex();
        });
        return;
    }
    announceIndex();
}

void IndexManager::announceIndex() {
    if (pendingNotification_) pendingNotification_->cancel();
    pendingNotification_.reset();
    lastNotification_ = now();
    report([](IndexListener& listener) { listener.indexChanged(); });
}

// Saving and stopping.

void IndexManager::startTimer() {
    if (timer_) return;
    timer_ = std::make_unique<TimerSource>(eventQueue_, options_.saveIntervalSeconds, options_.saveIntervalSeconds,
                                           [this] { saveQueue_->async([this] { saveChanged(); }); });
}

void IndexManager::saveChanged() {
    if (dbPath_.empty()) return;
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live) return;
    uint64_t version = live->read([&] { return live->version(); });
    if (savedStore_.lock() == live && savedVersion_ == version) return;
    try {
        // Searches go on while the file is written; changes wait for it.
        live->read([&] {
            live->saveLocked(dbPath_);
            version = live->version();
        });
        savedStore_ = live;
        savedVersion_ = version;
    } catch (const std::exception& error) {
        std::string reason = std::string("save failed: ") + error.what();
        report([reason](IndexListener& listener) { listener.failed(IndexFailure::cannotSave, reason); });
    }
}

void IndexManager::saveNow() {
    if (saveQueue_->isCurrent()) {
        saveChanged();
    } else {
        saveQueue_->sync([this] { saveChanged(); });
    }
}

void IndexManager::stopOnEventQueue() {
    {
        std::lock_guard lock(lock_);
        active_ = false;
        ++generation_;
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
        rescanning_ = false;
    }
    setEventSource(std::string());
    recoveryRescanPending_ = false;
    if (watcher_) watcher_->stop();
    watcher_.reset();
    watcherSerial_ = 0;
    dropScanWatcher();
    if (timer_) timer_->cancel();
    timer_.reset();
    if (pendingNotification_) pendingNotification_->cancel();
    pendingNotification_.reset();
    if (rootPoll_) rootPoll_->cancel();
    rootPoll_.reset();
    unwatchedTimer_.reset();
    unwatched_.clear();
    catchUp_.reset();
    setState(State::idle);
}

void IndexManager::stop() {
    eventQueue_->sync([this] { stopOnEventQueue(); });
    metadataQueue_->sync([] {});
    scanQueue_->sync([] {});
    saveNow();
}

}  // namespace nuvra
