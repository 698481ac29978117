#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/FSWatcher.h"

namespace nuvra {

class IndexStore;

// Why a start reads the whole root again instead of catching up with what changed since the save.
enum class FullScanReason {
    unreadableIndex,     // the index file is damaged or cannot be read
    otherRoot,           // the index is of another root
    configChanged,       // the index was built with another configuration
    volumeChanged,       // the root's file system is not the one the index was built on
    weekOld,             // the last full scan is more than a week old (rescanned a minute after start)
    earlierFormat,       // the file predates what a catch-up needs (the root's id, the mount points)
    noSavedPoint,        // the index does not say when its knowledge ends
    savedPointInFuture,  // the clock moved back since the index was saved
    rootReplaced,        // the root folder is another folder than the one indexed
};
std::string_view text(FullScanReason reason);

// What the catch-up at start did: folders whose status-change time was looked at, and how many of
// them (mount points included) were read again because it moved.
struct CatchUpSummary {
    int64_t foldersChecked = 0;
    int64_t foldersChanged = 0;
    double elapsedMs = 0;
};

// What the idle check of every file's size and modification time did after the catch-up.
struct MetadataSummary {
    int64_t filesChecked = 0;
    int64_t filesUpdated = 0;
    double elapsedMs = 0;
};

// The lines the front ends log, so the application and the CLI say the same.
std::string logLine(const CatchUpSummary& summary);   // "index caught up: F folders checked, C changed, in T ms"
std::string logLine(const MetadataSummary& summary);  // "index metadata checked: N files, U updated, in T ms"
std::string logLine(FullScanReason reason);           // "index rescanned in full: REASON"

// A saved index knows the disk up to its last event id: every change the watcher had applied, and
// none it had not. A folder changed after that has a status-change time at or after it, less:
// - the timestamp granularity of the file system: the coarse kernel clock (one tick, up to 10 ms), a
//   whole second on ext4 with small inodes, two seconds on FAT;
// - the delay between a change and its receipt, on which its event id is taken (under a millisecond
//   unless the reader is starved).
// Five seconds covers all of these with room; the cost is reading again the few folders changed in
// the last five seconds before the save, which the watcher had already applied.
inline constexpr uint64_t catchUpMarginNs = 5'000'000'000;

// Why a loaded store cannot be caught up, if it cannot: the index age (seconds since 1970 against its
// last full scan), the file's format, and its saved point against the current event id.
std::optional<FullScanReason> catchUpBlocker(const IndexStore& store, uint64_t currentEventId, int64_t nowSeconds,
                                             int64_t maxAgeSeconds);

// The history a watcher reports for a loaded store: every indexed folder whose status-change time is at
// or after `sinceNs`, and every mount point below the root now or when the store last looked, each to
// be listed again (FSEventFlag::listFolder); a changed folder whose modification time is older (moved,
// or its mode changed, with its entries untouched) is read whole instead (mustScanSubDirs). The caller holds the store's read lock. rootReplaced:
// the root's file id is not the stored one, and the changes are empty.
struct FolderReplay {
    std::vector<FSChange> changes;
    CatchUpSummary summary;
    bool rootReplaced = false;
};
FolderReplay replayChangedFolders(const IndexStore& store, uint64_t sinceNs, const std::vector<std::string>& mountsNow);

}  // namespace nuvra
