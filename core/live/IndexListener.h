#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "live/CatchUp.h"
#include "live/IndexUpdater.h"
#include "live/MountWatch.h"

namespace nuvra {

class IndexStore;

// What the index is doing, as the user interface shows it.
enum class IndexState { idle, loading, scanning, ready };
std::string_view text(IndexState state);

// Why the index manager could not do part of its job. The index it has stays searchable.
enum class IndexFailure {
    scanFailed,       // the first scan could not read the root; the manager stopped
    cannotWatch,      // no event source could watch the root: changes are not seen until a rescan
    cannotSave,       // the index file could not be written; the next trigger tries again
    rootMissing,      // the root was removed or renamed away: the index is emptied until it comes back
    limitedWatching,  // the event source's watch limit left folders unwatched: they are re-read periodically
    damagedIndex,     // the loaded index file failed its check: its store is dropped and the root scanned afresh
};
std::string_view text(IndexFailure failure);

// Everything an IndexManager reports, in the order it happens, on the executor given with it. Every
// method has an empty default so a front end implements only what it shows.
class IndexListener {
public:
    virtual ~IndexListener() = default;

    virtual void stateChanged(IndexState) {}
    // A rescan began while the current store stays searchable; it ends with rescanFinished (the new
    // store went live, or the scan failed and the old one stays).
    virtual void rescanStarted() {}
    virtual void rescanFinished() {}
    // A new store object went live (loaded, scanned, compacted): results of the old one are stale.
    virtual void storeReplaced(const std::shared_ptr<const IndexStore>&) {}
    // The live store's contents changed; throttled to one call a second while batches keep coming, and
    // also sent right after each storeReplaced.
    virtual void indexChanged() {}
    virtual void batchApplied(const ApplySummary&) {}
    // The event source serving the live store: "fanotify" or "inotify (W watches)", empty when none.
    virtual void eventSourceChanged(const std::string&) {}
    virtual void failed(IndexFailure, const std::string& /*reason*/) {}
    // A loaded index is read again in full instead of caught up with the disk, and why.
    virtual void fullScanChosen(FullScanReason) {}
    // A loaded index caught up with what changed while nobody watched: its names are current from
    // here on. The check of every file's size and date starts now, at idle priority.
    virtual void caughtUp(const CatchUpSummary&) {}
    // That check ended; what it found different has been applied.
    virtual void metadataChecked(const MetadataSummary&) {}
    // A chosen drive was mounted, unmounted or found at another mount point, and the index followed it
    // in one batch. A moved drive is indexed at its new place from here on; a front end that stores the
    // chosen drives by mount point writes the new one.
    virtual void drivesChanged(const DriveChange&) {}
};

}  // namespace nuvra
