#include <algorithm>
#include <chrono>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "live/IndexManagerSupport.h"

namespace nuvra {

using managerSupport::millisecondsSince;

// Chosen drives that come and go while the index runs.
//
// A drive's files are reached through its mount point, and a mount or unmount changes no folder the
// watcher sees: the mount table is the only witness. Each change of it lists the mount points that
// appeared or went away as the catch-up at start does (FSEventFlag::listFolder): an unmounted drive's
// point is now the empty folder below it, or gone, so its entries leave in that one batch; a drive
// mounted again is read through its point, its new folders whole, and nothing else is read.

namespace {

std::optional<std::string> identityOf(int32_t device) { return FSWatcher::uuid(device); }

}  // namespace

// On the event queue: at start and whenever the configuration changes.
void IndexManager::followDrives() {
    driveMounts_.clear();
    driveIdentities_.clear();
    if (config_.includedDrives().empty()) {
        mountWatch_.reset();
        return;
    }
    std::vector<MountEntry> table = currentMountTable();
    driveMounts_ = followedMounts(table, config_.includedDrives(), config_.rootPath());
    for (const auto& [point, device] : driveMounts_)
        if (std::find(config_.includedDrives().begin(), config_.includedDrives().end(), point) !=
            config_.includedDrives().end())
            if (auto id = identityOf(device)) driveIdentities_[point] = *id;
    if (mountWatch_) return;
    int64_t token = 0;
    {
        std::lock_guard lock(lock_);
        token = generation_;
    }
    mountWatch_ = watchMountTable([this, token] {
        eventQueue_->async([this, token] {
            if (isCurrent(token)) mountsChanged();
        });
    });
}

void IndexManager::watchDriveVolumes(FSWatcher& watcher) const {
    for (const auto& mount : driveMounts_) watcher.addVolume(mount.first);
}

void IndexManager::mountsChanged() {
    if (config_.includedDrives().empty()) return;
    auto started = std::chrono::steady_clock::now();
    std::vector<MountEntry> table = currentMountTable();
    DriveChange change;

    // A chosen drive that is not at its mount point may be mounted at another: the same file system,
    // known by its identity, is followed there.
    std::vector<std::string> drives = config_.includedDrives();
    std::vector<std::pair<std::string, int32_t>> now = followedMounts(table, drives, config_.rootPath());
    auto mountedAt = [&](const std::string& point) {
        return std::any_of(now.begin(), now.end(), [&](const auto& m) { return m.first == point; });
    };
    for (std::string& drive : drives) {
        auto known = driveIdentities_.find(drive);
        if (known == driveIdentities_.end() || mountedAt(drive)) continue;
        for (const MountEntry& mount : table) {
            const std::string& point = mount.mountPoint;
            if (point == config_.rootPath() || !isAtOrBelow(point, config_.rootPath()) ||
                !isLocalDiskFileSystem(mount.type) || mount.rootInMount != "/")
                continue;
            if (identityOf(mount.device) != known->second) continue;
            change.moved.emplace_back(drive, point);
            std::string id = known->second;
            driveIdentities_.erase(known);
            driveIdentities_[point] = id;
            drive = point;
            break;
        }
    }
    if (!change.moved.empty()) {
        config_.setIncludedDrives(drives);
        now = followedMounts(table, config_.includedDrives(), config_.rootPath());
    }
    for (const auto& [point, device] : now) {
        auto before =
            std::find_if(driveMounts_.begin(), driveMounts_.end(), [&](const auto& m) { return m.first == point; });
        if (before == driveMounts_.end() || before->second != device) change.mounted.push_back(point);
        if (std::find(drives.begin(), drives.end(), point) != drives.end() && !driveIdentities_.contains(point))
            if (auto id = identityOf(device)) driveIdentities_[point] = *id;
    }
    for (const auto& [point, device] : driveMounts_)
        if (!mountedAt(point)) change.unmounted.push_back(point);
    driveMounts_ = std::move(now);
    if (change.mounted.empty() && change.unmounted.empty()) return;

    // The drive's file system is watched before its point is read, so nothing done on it in between
    // is missed.
    for (const std::string& point : change.mounted) {
        if (watcher_) watcher_->addVolume(point);
        if (scanWatcher_) scanWatcher_->addVolume(point);
    }
    if (updater_) updater_->refreshDrives(config_.includedDrives());
    std::vector<FSChange> changes;
    for (const auto* points : {&change.unmounted, &change.mounted})
        for (const std::string& point : *points)
            changes.push_back(FSChange{point, FSEventFlag::listFolder | FSEventFlag::itemIsDir, 0});
    // A scan under way may have read the drive before it went, or missed it: its store gets the same
    // listing before it goes live.
    if (scanWatcher_) {
        std::vector<FSChange> copy = changes;
        bufferForScan(copy, /*mustRescanAll=*/false);
    }
    if (liveStore() && updater_ && !rootPoll_) {
        std::shared_ptr<IndexStore> live = liveStore();
        uint64_t before = live->read([&] { return live->version(); });
        change.applied = updater_->apply(changes, *live);
        uint64_t after = live->read([&] { return live->version(); });
        {
            std::lock_guard lock(lock_);
            summary_ = change.applied;
        }
        report([summary = change.applied](IndexListener& listener) { listener.batchApplied(summary); });
        compactIfNeeded(after != before);
    }
    change.elapsedMs = millisecondsSince(started);
    report([change](IndexListener& listener) { listener.drivesChanged(change); });
}

}  // namespace nuvra
