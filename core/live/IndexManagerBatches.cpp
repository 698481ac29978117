#include <algorithm>
#include <cstdio>
#include <utility>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "live/IndexManagerSupport.h"

namespace nuvra {

using managerSupport::isFolder;

namespace {

// A scan of a busy tree can see many changes; past this many the kept ones are worth less than a
// fresh look, so they are dropped and one more rescan follows.
constexpr size_t maxBufferedChanges = 1'000'000;

}  // namespace

// Watchers and batches.

FSWatcher::Handler IndexManager::handlerFor(int64_t token, uint64_t serial) {
    return [this, token, serial](std::vector<FSChange> changes, bool mustRescanAll) {
        handleBatch(token, serial, std::move(changes), mustRescanAll);
    };
}

void IndexManager::startWatcher(const IndexStore& store, int64_t token, bool catchUp) {
    uint64_t serial = nextWatcherSerial_++;
    auto watcher = std::make_unique<FSWatcher>(
        std::vector<std::string>{store.rootPath()}, catchUp ? store.lastEventId() : FSWatcher::sinceNow,
        options_.latencySeconds, eventQueue_, handlerFor(token, serial), options_.eventSource);
    if (catchUp) watcher->setHistory([this, token](uint64_t sinceWhen) { return catchUpHistory(token, sinceWhen); });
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
    watchDriveVolumes(*watcher_);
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

// Ends every watcher and what serves them: the catch-up, the scan's watcher and the folders left unwatched.
void IndexManager::stopWatching() {
    catchUp_.reset();
    if (watcher_) watcher_->stop();
    watcher_.reset();
    watcherSerial_ = 0;
    dropScanWatcher();
    recoveryRescanPending_ = false;
    unwatched_.clear();
}

IndexManager::FolderOpened IndexManager::startScanWatcher(const std::string& root, int64_t token) {
    dropScanWatcher();
    uint64_t serial = nextWatcherSerial_++;
    auto watcher =
        std::make_unique<FSWatcher>(std::vector<std::string>{root}, FSWatcher::sinceNow, options_.latencySeconds,
                                    eventQueue_, handlerFor(token, serial), options_.eventSource);
    // A source that watches folder by folder would otherwise walk the whole tree before the scan may
    // begin, and the count of scanned entries would stay at nought meanwhile.
    watcher->setFoldersFromCaller();
    if (!watcher->start()) {
        reportCannotWatch(root);
        return {};
    }
    std::function<void(const std::string&)> watchFolder = watcher->folderWatcher();
    scanWatcher_ = std::move(watcher);
    scanWatcherSerial_ = serial;
    if (!watchFolder) return {};
    return [watchFolder = std::move(watchFolder), path = root, rootLength = root.size()](
               std::string_view relative) mutable {
        // Calls are serialized by the scanner, so one buffer serves them all.
        path.resize(rootLength);
        if (!relative.empty()) {
            if (path.back() != '/') path += '/';
            path += relative;
        }
        watchFolder(path);
    };
}

void IndexManager::dropScanWatcher() {
    if (scanWatcher_) scanWatcher_->stop();
    scanWatcher_.reset();
    scanWatcherSerial_ = 0;
    scanBuffer_.clear();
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

}  // namespace nuvra
