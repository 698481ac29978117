#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Dispatch.h"
#include "live/CatchUp.h"
#include "live/FSWatcher.h"
#include "live/IndexListener.h"
#include "live/IndexUpdater.h"
#include "live/MountWatch.h"
#include "scan/IndexConfig.h"

namespace nuvra {

class IndexStore;
class Scanner;

// What tests replace in an IndexManager where waiting for real time would be slow, and the choice of
// event source.
struct IndexManagerOptions {
    // Absolute seconds on a monotonic clock, for the notification throttle.
    std::function<double()> now;
    // Seconds since 1970, for the index's age.
    std::function<int64_t()> wallSeconds;
    double saveIntervalSeconds = 1800;
    double ageRescanDelaySeconds = 60;
    // Below 400000 entries, compaction waits for more deleted entries than this.
    int64_t compactionMinimumDeleted = 100000;
    double latencySeconds = 0.15;
    // How often folders the event source could not watch are read again.
    double unwatchedRereadSeconds = 30;
    FSEventSourceKind eventSource = FSEventSourceKind::automatic;
    // How far before a loaded index's saved point the catch-up looks (see catchUpMarginNs).
    double catchUpMarginSeconds = static_cast<double>(catchUpMarginNs) / 1e9;
};

// Brings an index into being and keeps it current: loads the saved index when it still fits the volume
// and the configuration or scans, applies the watcher's batches, rescans (lost events, a new
// configuration, a week-old index, the user's request) while the old store stays searchable, compacts,
// saves, and reports everything to its one listener on the executor given with it.
//
// Work runs on three serial queues. Every continuation carries the generation current when it was
// scheduled and does nothing once a stop() or a newer start() moved the generation on.
//
// Linux keeps no event history, so a scan cannot be followed by a replay from the id taken before it.
// Each scan therefore gets a watcher of its own, started before the scan reads anything; what it sees
// meanwhile is kept and applied to the new store before that store goes live, and the watcher then
// serves the new store. A loaded index catches up instead: its watcher's history is every folder whose
// status-change time moved since the index's saved point, and the mount points, each listed again;
// then every file's size and date is checked at idle priority. Where that cannot be trusted (a week-old
// index, an older file, a saved point missing or ahead of the clock, the root replaced) the loaded
// store answers while a full rescan runs, and the listener hears why.
//
// A loaded index answers from the file's own pages (IndexStore::loadMapped) as soon as it is
// validated; once its table is built, and before anything is applied to it, the event queue copies
// its columns into memory of its own (ownColumns). Meanwhile the scan queue checks the file's
// checksum; a damaged file's store is dropped, whatever was applied to it since, and the root is
// scanned as at a first start.
class IndexManager {
public:
    // The volume's event-history identity: on Linux the file system's UUID of the root's device. A saved
    // index carries it, and only an index of the same volume is loaded.
    static std::optional<std::string> volumeIdentity(const std::string& root);

    using State = IndexState;
    using Options = IndexManagerOptions;

    static constexpr int64_t maxIndexAgeSeconds = 604800;
    static constexpr double notificationIntervalSeconds = 1.0;

    // An empty dbPath keeps the index in memory only: nothing is loaded or saved. The listener is
    // called on `executor`, or on the main executor when none is given; without one nothing is reported.
    IndexManager(IndexConfig config, std::string dbPath, Options options = Options(),
                 std::shared_ptr<IndexListener> listener = nullptr, std::shared_ptr<Executor> executor = nullptr);
    ~IndexManager();
    IndexManager(const IndexManager&) = delete;
    IndexManager& operator=(const IndexManager&) = delete;

    // Read accessors; any thread.
    State state() const;
    std::shared_ptr<const IndexStore> store() const;
    int64_t scannedCount() const;
    bool isRescanning() const;
    std::optional<ApplySummary> lastSummary() const;
    int64_t replayedEventCount() const;
    bool reportedDataPrefix() const;
    double buildHashMs() const;
    // "fanotify" or "inotify (W watches)" of the watcher serving the live store; empty without one.
    std::string eventSourceDescription() const;
    const std::string& dbPath() const { return dbPath_; }

    // Test observation points; no front end sets them. Set them before start(). On the event queue:
    std::function<void()> onBeforeLoadedHashBuild;
    // On the scan queue: once the scanner is registered (stop() can cancel it) and before it runs, and
    // once it returned, before its store is built.
    std::function<void()> onScanStart;
    std::function<void()> onScanOutput;
    // On the event queue, once a catch-up's history is known and before it is applied: changes made
    // here happen while the replay is under way.
    std::function<void()> onCatchUpReplay;
    // On the metadata queue, before the check of every file begins.
    std::function<void()> onMetadataCheckStart;

    // All return at once; the work runs on the event queue.
    void start();
    void rescan();
    void updateConfig(IndexConfig config);
    // Hands a batch to the manager as the watchers do (also to a scan in progress).
    void deliver(std::vector<FSChange> changes, bool mustRescanAll);

    // Writes the live store when it changed since it was last saved or loaded; on the save queue.
    void saveNow();
    // Synchronous: cancels a scan, stops watching and the timers, waits for the scan queue, saves.
    // The live store stays. Not from the scan queue or inside a callback holding the manager.
    void stop();

    // For callers that need to wait until the work queued so far has run.
    SerialQueue& eventQueue() { return *eventQueue_; }
    SerialQueue& scanQueue() { return *scanQueue_; }
    SerialQueue& saveQueue() { return *saveQueue_; }
    SerialQueue& metadataQueue() { return *metadataQueue_; }

    // More deleted entries than this make a store of `count` entries due for compaction.
    static int64_t compactionThreshold(int64_t count, int64_t minimumDeleted = 100000);

private:
    bool isCurrent(int64_t token) const;
    bool isCurrentLocked(int64_t token) const;
    std::shared_ptr<IndexStore> liveStore() const;
    void setState(State state);
    // Posts one call of the listener to its executor, in the order of the calls.
    void report(std::function<void(IndexListener&)> call);
    void loadStep(int64_t token, const IndexConfig& config);
    void loadedContinuation(int64_t token, std::shared_ptr<IndexStore> store, const IndexConfig& config);
    void dropDamagedIndex(int64_t token, const std::shared_ptr<IndexStore>& loaded);
    // Called for each folder the scan is about to list, with its path below the root.
    using FolderOpened = std::function<void(std::string_view relativePath)>;
    void runScan(const IndexConfig& config, int64_t token, bool isRescan, std::optional<std::string> volume,
                 FolderOpened folderOpened);
    void scanFinished(int64_t token, std::shared_ptr<IndexStore> store, double buildMs, const IndexConfig& config);
    void scanFailed(int64_t token, bool isRescan);
    void beginRescan();
    void scanLatestConfigIfNeeded();
    void startWatcher(const IndexStore& store, int64_t token, bool catchUp);
    std::optional<std::vector<FSChange>> catchUpHistory(int64_t token, uint64_t sinceWhen);
    void finishCatchUp(int64_t token);
    void checkMetadata(int64_t token, std::shared_ptr<IndexStore> store);
    void reportFullScan(FullScanReason reason);
    // Starts the watcher that serves the store the scan builds; the scan hands it each folder it lists.
    FolderOpened startScanWatcher(const std::string& root, int64_t token);
    void dropScanWatcher();
    void stopWatching();
    void setEventSource(std::string description);
    void rootWentAway(int64_t token, const IndexConfig& config);
    void pollForRoot(int64_t token);
    void noteUnwatched(const std::vector<FSChange>& changes);
    void rereadUnwatched();
    void reportCannotWatch(const std::string& root);
    FSWatcher::Handler handlerFor(int64_t token, uint64_t serial);
    void handleBatch(int64_t token, uint64_t serial, std::vector<FSChange> changes, bool mustRescanAll);
    void applyLive(const std::vector<FSChange>& changes);
    void bufferForScan(std::vector<FSChange>& changes, bool mustRescanAll);
    void compactIfNeeded(bool changed);
    void notifyIndex(bool replaced);
    void announceIndex();
    void startTimer();
    void saveChanged();
    void stopOnEventQueue();
    // Chosen drives as the mount table has them (IndexManagerDrives.cpp); on the event queue.
    void followDrives();
    void mountsChanged();
    void watchDriveVolumes(FSWatcher& watcher) const;
    double now() const;
    int64_t wallSeconds() const;

    IndexConfig config_;  // event queue
    const std::string dbPath_;
    const Options options_;
    const std::shared_ptr<IndexListener> listener_;
    const std::shared_ptr<Executor> executor_;

    mutable std::mutex lock_;
    State currentState_ = State::idle;          // (L)
    std::shared_ptr<IndexStore> currentStore_;  // (L)
    std::shared_ptr<Scanner> currentScanner_;   // (L)
    bool rescanning_ = false;                   // (L)
    bool active_ = false;                       // (L)
    int64_t generation_ = 0;                    // (L)
    std::optional<ApplySummary> summary_;       // (L)
    int64_t replayCount_ = 0;                   // (L)
    bool dataPrefix_ = false;                   // (L)
    double hashMs_ = 0;                         // (L)
    std::string sourceDescription_;             // (L)

    // Event queue only.
    std::unique_ptr<FSWatcher> watcher_;
    uint64_t watcherSerial_ = 0;
    std::unique_ptr<FSWatcher> scanWatcher_;
    uint64_t scanWatcherSerial_ = 0;
    uint64_t nextWatcherSerial_ = 1;
    std::vector<FSChange> scanBuffer_;
    std::unique_ptr<TimerSource> timer_;
    std::unique_ptr<IndexUpdater> updater_;
    bool recoveryRescanPending_ = false;
    std::shared_ptr<WorkItem> pendingNotification_;
    std::shared_ptr<WorkItem> rootPoll_;  // set while the root is gone
    std::set<std::string> unwatched_;
    std::unique_ptr<TimerSource> unwatchedTimer_;
    bool limitReported_ = false;
    double lastNotification_ = -std::numeric_limits<double>::infinity();
    // The catch-up under way, from the moment its watcher works out the history until that is applied.
    struct CatchUpRun {
        std::chrono::steady_clock::time_point started;
        CatchUpSummary summary;
        std::vector<std::string> mountsNow;
    };
    std::optional<CatchUpRun> catchUp_;
    // The chosen drives: where each is now (config_'s order), what is mounted at or below them, and the
    // file-system identity each had where it was chosen, by which a drive mounted elsewhere is known.
    std::unique_ptr<MountTableWatch> mountWatch_;
    std::vector<std::pair<std::string, int32_t>> driveMounts_;
    std::map<std::string, std::string> driveIdentities_;

    // Save queue only.
    std::weak_ptr<IndexStore> savedStore_;
    uint64_t savedVersion_ = 0;

    // Declared last so that they are destroyed first, while everything their work touches still exists.
    std::shared_ptr<SerialQueue> saveQueue_;
    std::shared_ptr<SerialQueue> scanQueue_;
    std::shared_ptr<SerialQueue> eventQueue_;
    // The check of every file after a catch-up; its thread runs at idle priority.
    std::shared_ptr<SerialQueue> metadataQueue_;
};

}  // namespace nuvra
