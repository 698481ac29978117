#include "live/CatchUp.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <tuple>

#include "base/ParallelLoop.h"
#include "base/vorn_dir.h"
#include "index/IndexStore.h"

namespace nuvra {

namespace {

// Enough pieces for both cores to stay busy when some folders sit deeper than others.
constexpr size_t kWalkPieces = 64;

// Writes the path of a folder into `path` (reused: no allocation once it is long enough). Names are
// the bytes the file system returned, so the path opens.
void folderPath(const IndexStore& store, uint32_t id, std::string& path) {
    std::array<uint32_t, 256> chain;
    size_t depth = 0;
    for (uint32_t at = id; at != 0 && depth < chain.size(); at = store.parent()[at]) chain[depth++] = at;
    path.assign(store.rootPath());
    while (depth > 0) {
        if (path.back() != '/') path.push_back('/');
        path.append(store.nameBytes(chain[--depth]));
    }
}

}  // namespace

std::string_view text(FullScanReason reason) {
    switch (reason) {
        case FullScanReason::unreadableIndex:
            return "the index file cannot be read";
        case FullScanReason::otherRoot:
            return "the index is of another folder";
        case FullScanReason::configChanged:
            return "the configuration changed";
        case FullScanReason::volumeChanged:
            return "the volume changed";
        case FullScanReason::weekOld:
            return "the index is a week old";
        case FullScanReason::earlierFormat:
            return "the index file is of an earlier version";
        case FullScanReason::noSavedPoint:
            return "the index does not say when it was taken";
        case FullScanReason::savedPointInFuture:
            return "the index was taken after now (the clock moved back)";
        case FullScanReason::rootReplaced:
            return "the indexed folder was replaced";
    }
    return "the index file cannot be read";
}

std::string logLine(const CatchUpSummary& s) {
    char line[160];
    std::snprintf(line, sizeof line, "index caught up: %lld folders checked, %lld changed, in %.0f ms",
                  static_cast<long long>(s.foldersChecked), static_cast<long long>(s.foldersChanged), s.elapsedMs);
    return line;
}

std::string logLine(const MetadataSummary& s) {
    char line[160];
    std::snprintf(line, sizeof line, "index metadata checked: %lld files, %lld updated, in %.0f ms",
                  static_cast<long long>(s.filesChecked), static_cast<long long>(s.filesUpdated), s.elapsedMs);
    return line;
}

std::string logLine(FullScanReason reason) { return "index rescanned in full: " + std::string(text(reason)); }

std::optional<FullScanReason> catchUpBlocker(const IndexStore& store, uint64_t currentEventId, int64_t nowSeconds,
                                             int64_t maxAgeSeconds) {
    if (static_cast<int64_t>(store.scanFinishedAt()) + maxAgeSeconds < nowSeconds) return FullScanReason::weekOld;
    if (store.fromEarlierFormat()) return FullScanReason::earlierFormat;
    if (store.lastEventId() == 0) return FullScanReason::noSavedPoint;
    if (store.lastEventId() > currentEventId) return FullScanReason::savedPointInFuture;
    return std::nullopt;
}

FolderReplay replayChangedFolders(const IndexStore& store, uint64_t sinceNs,
                                  const std::vector<std::string>& mountsNow) {
    FolderReplay replay;
    const std::string& root = store.rootPath();
    int64_t changedNs = 0, modifiedNs = 0;
    int32_t dev = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    if (store.rootFileId() != 0 && (vorn_status_change(root.c_str(), &changedNs, &modifiedNs, &dev, &fileid, &type) != 0 ||
                                    type != 1 || fileid != store.rootFileId())) {
        replay.rootReplaced = true;
        return replay;
    }

    const int64_t count = store.count();
    const uint8_t* flags = store.flags();
    std::mutex found;
    // With whether the folder's own entries may be all that changed (read it alone), or it was moved
    // or had its mode changed with its entries untouched (read it whole: a folder moved in from
    // elsewhere, in place of one of the same name, brings contents whose own times are old).
    std::vector<std::tuple<uint32_t, std::string, bool>> changed;
    std::vector<int64_t> checked(kWalkPieces, 0);
    const int64_t piece = (count + static_cast<int64_t>(kWalkPieces) - 1) / static_cast<int64_t>(kWalkPieces);
    concurrentPerform(kWalkPieces, [&](size_t p) {
        std::string path;
        const int64_t first = static_cast<int64_t>(p) * piece, last = std::min(count, first + piece);
        for (int64_t i = first; i < last; ++i) {
            if ((flags[i] & (VornFlag::dir | VornFlag::deleted)) != VornFlag::dir) continue;
            ++checked[p];
            folderPath(store, static_cast<uint32_t>(i), path);
            int64_t changedAt = 0, modifiedAt = 0;
            int32_t folderDev = 0;
            uint64_t folderId = 0;
            uint32_t folderType = 0;
            // A folder that is gone, or is no folder now, changed its parent's listing, which is read.
            if (vorn_status_change(path.c_str(), &changedAt, &modifiedAt, &folderDev, &folderId, &folderType) != 0)
                continue;
            if (changedAt < 0 || static_cast<uint64_t>(changedAt) < sinceNs) continue;
            const bool whole = modifiedAt < 0 || static_cast<uint64_t>(modifiedAt) < sinceNs;
            std::lock_guard lock(found);
            changed.emplace_back(static_cast<uint32_t>(i), path, whole);
        }
    });
    // Parents first, as the ids go: the order does not change the outcome, only makes it repeatable.
    std::sort(changed.begin(), changed.end());
    for (int64_t n : checked) replay.summary.foldersChecked += n;
    replay.changes.reserve(changed.size() + mountsNow.size() + store.mountPoints().size());
    for (auto& [id, path, whole] : changed)
        replay.changes.push_back(FSChange{
            std::move(path), (whole ? FSEventFlag::mustScanSubDirs : FSEventFlag::listFolder) | FSEventFlag::itemIsDir,
            0});
    std::vector<std::string> mounts = store.mountPoints();
    mounts.insert(mounts.end(), mountsNow.begin(), mountsNow.end());
    std::sort(mounts.begin(), mounts.end());
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    for (std::string& mount : mounts)
        replay.changes.push_back(FSChange{std::move(mount), FSEventFlag::listFolder | FSEventFlag::itemIsDir, 0});
    replay.summary.foldersChanged = static_cast<int64_t>(replay.changes.size());
    return replay;
}

}  // namespace nuvra
