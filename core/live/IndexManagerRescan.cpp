/*
 * Reads the whole root into a new index store and swaps it in for the live one. A rescan starts
 * its own watcher on the event queue, reads the disk on the scan queue, then posts back to the
 * event queue, where the new store is installed or the failure reported. The token carried along
 * is the generation the work began under, and a step that finds it outdated installs nothing. A
 * root that disappears is replaced by an empty store and polled for until it returns, which starts
 * a rescan.
 */
#include <chrono>
#include <utility>

#include "base/ParallelLoop.h"
#include "base/vorn_dir.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "live/IndexManagerSupport.h"
#include "scan/ScanOutput.h"
#include "scan/Scanner.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

using managerSupport::isFolder;
using managerSupport::millisecondsSince;

namespace {

// How often a root that went away is looked for. One stat a second costs nothing measurable, and
// nothing else would tell: the folder that would report its return is not watched.
constexpr double rootPollSeconds = 1.0;

}  // namespace

// Scans, rescans, and the root going away and coming back.

void IndexManager::runScan(const IndexConfig& config, int64_t token, bool isRescan, std::optional<std::string> volume,
                           FolderOpened folderOpened) {
    // Read before the scanner opens anything and stored with the index: a change made during the
    // scan then has a later id, so a catch-up from this point replays it instead of missing it.
    uint64_t startedAt = FSWatcher::currentEventId();
    // What a later start compares with to catch up, as it was before the scan looked.
    int32_t rootDev = 0;
    uint64_t rootFileId = 0;
    uint32_t rootType = 0;
    if (vorn_path_identity(config.rootPath().c_str(), &rootDev, &rootFileId, &rootType) != 0) rootFileId = 0;
    std::vector<std::string> mounts = mountPointsBelow(config.rootPath());
    auto scanner = std::make_shared<Scanner>(config, activeProcessorCount());
    if (folderOpened) scanner->setDirectoryOpenHook(std::move(folderOpened));
    {
        std::lock_guard lock(lock_);
        // Checked under the same lock that publishes the scanner. dropDamagedIndex raises the
        // generation and cancels currentScanner_ under that lock, so it either finds this scanner
        // to cancel or this scan stops here before running.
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
        // A failed first scan leaves nothing to serve, so start() must be able to run again; it
        // returns at once while active_ is set. A failed rescan keeps the store it was to replace.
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
    // Built from the configuration the scan ran with, so it matches the new store; config_ may
    // have moved on during the scan.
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
    // If the line above has just started a rescan, the flag stays set and is looked at again when
    // that one finishes.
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
        // A rescan keeps the current generation, so work already queued for the live store stays
        // valid while the disk is read.
        token = generation_;
    }
    report([](IndexListener& listener) { listener.rescanStarted(); });
    IndexConfig config = config_;
    FolderOpened folderOpened = startScanWatcher(config.rootPath(), token);
    if (scanWatcher_) watchDriveVolumes(*scanWatcher_);
    scanQueue_->async([this, token, config, folderOpened = std::move(folderOpened)] {
        if (!isCurrent(token)) return;
        runScan(config, token, /*isRescan=*/true, volumeIdentity(config.rootPath()), folderOpened);
    });
}

void IndexManager::rescan() {
    eventQueue_->async([this] { beginRescan(); });
}

void IndexManager::updateConfig(IndexConfig config) {
    eventQueue_->async([this, config = std::move(config)]() mutable {
        if (config.fingerprint() == config_.fingerprint()) return;
        config_ = std::move(config);
        followDrives();
        beginRescan();
    });
}

// While a scan runs, beginRescan returns at once, so a configuration that updateConfig sets
// meanwhile starts nothing by itself. Comparing the live store's fingerprint with the current one,
// after a load or a scan, picks that change up.
void IndexManager::scanLatestConfigIfNeeded() {
    std::shared_ptr<IndexStore> live = liveStore();
    if (!live || live->configFingerprint() != config_.fingerprint()) beginRescan();
}

void IndexManager::rootWentAway(int64_t token, const IndexConfig& config) {
    stopWatching();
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
    // Told here because the cancelled scan may still end in scanFailed, which returns early once
    // rootPoll_ is set and would leave listeners waiting for the end of the rescan.
    if (wasRescan) report([](IndexListener& listener) { listener.rescanFinished(); });
    pollForRoot(token);
}

void IndexManager::pollForRoot(int64_t token) {
    rootPoll_ = eventQueue_->asyncAfter(rootPollSeconds, [this, token] {
        if (!isCurrent(token)) return;
        // A set rootPoll_ also stands for "the root is gone": scanFinished and scanFailed return
        // early on it. It must be cleared before the rescan begins, or that scan's result would be
        // dropped.
        rootPoll_.reset();
        if (isFolder(config_.rootPath())) {
            beginRescan();
        } else {
            pollForRoot(token);
        }
    });
}

}  // namespace nuvra
