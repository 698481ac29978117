#include <chrono>
#include <filesystem>
#include <utility>

#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "live/IndexManagerSupport.h"
#include "scan/Scanner.h"

namespace nuvra {

using managerSupport::millisecondsSince;

// Starting: the saved index is loaded and either caught up with the disk or read again in full.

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
        followDrives();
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
        // Taken before the store is handed on: once it owns its columns it lets the file go.
        IndexStore::LoadedFile file = loaded->loadedFile();
        eventQueue_->async([this, token, loaded, config] { loadedContinuation(token, loaded, config); });
        // Behind this on the scan queue, so before any rescan the continuation may start; the store
        // answers meanwhile.
        scanQueue_->async([this, token, loaded, file = std::move(file)] {
            if (!isCurrent(token) || IndexStore::verifyChecksum(file.bytes) != IndexChecksum::damaged) return;
            eventQueue_->async([this, token, loaded] { dropDamagedIndex(token, loaded); });
        });
        return;
    }
    if (!isCurrent(token)) return;
    // No file is a first start, not a fallback: nothing to say.
    if (loaded) {
        reportFullScan(loaded->rootPath() != config.rootPath()               ? FullScanReason::otherRoot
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
        FolderOpened folderOpened = startScanWatcher(config.rootPath(), token);
        if (scanWatcher_) watchDriveVolumes(*scanWatcher_);
        scanQueue_->async([this, token, config, volume, folderOpened = std::move(folderOpened)] {
            runScan(config, token, /*isRescan=*/false, volume, folderOpened);
        });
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

// What a stop would end goes, under a new generation so that work queued for the damaged store (its
// catch-up, its file check, a rescan) does nothing; then the root is scanned as at a first start.
void IndexManager::dropDamagedIndex(int64_t token, const std::shared_ptr<IndexStore>& loaded) {
    bool wasRescan = false;
    int64_t fresh = 0;
    {
        std::lock_guard lock(lock_);
        // A rescan that finished meanwhile replaced the damaged store already.
        if (!isCurrentLocked(token) || currentStore_ != loaded) return;
        fresh = ++generation_;
        if (currentScanner_) currentScanner_->cancel();
        currentScanner_.reset();
        wasRescan = std::exchange(rescanning_, false);
        currentStore_.reset();
    }
    stopWatching();
    unwatchedTimer_.reset();
    setEventSource(std::string());
    if (wasRescan) report([](IndexListener& listener) { listener.rescanFinished(); });
    notifyIndex(/*replaced=*/true);
    if (checkIndexFile(dbPath_).state == IndexFileState::index) {
        std::error_code ignored;
        std::filesystem::remove(dbPath_, ignored);
    }
    // Scanning first: a front end that shows the progress of a scan is showing it when it hears why.
    setState(State::scanning);
    std::string reason = "index file damaged: " + dbPath_ + "; rebuilding";
    report([reason](IndexListener& listener) { listener.failed(IndexFailure::damagedIndex, reason); });
    IndexConfig config = config_;
    FolderOpened folderOpened = startScanWatcher(config.rootPath(), fresh);
    scanQueue_->async([this, fresh, config, folderOpened = std::move(folderOpened)] {
        if (isCurrent(fresh))
            runScan(config, fresh, /*isRescan=*/false, volumeIdentity(config.rootPath()), folderOpened);
    });
}

void IndexManager::reportFullScan(FullScanReason reason) {
    report([reason](IndexListener& listener) { listener.fullScanChosen(reason); });
}

}  // namespace nuvra
