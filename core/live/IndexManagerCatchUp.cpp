#include <algorithm>
#include <chrono>

#include "base/Dispatch.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "live/IndexManagerSupport.h"
#include "live/MetadataCheck.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

using managerSupport::millisecondsSince;

// Catching up with the disk at start.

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

}  // namespace nuvra
