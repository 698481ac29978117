#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Dispatch.h"

namespace nuvra {

// One reported change: the absolute path as the event source gave it, its flags and its event id.
struct FSChange {
    std::string path;
    uint32_t flags = 0;
    uint64_t eventId = 0;
};

// Event flags, with the values FSEvents publishes so that saved ids and flags mean the same on every
// platform. Only the low five bits steer the index; the item bits are informative.
namespace FSEventFlag {
inline constexpr uint32_t mustScanSubDirs = 0x01;
inline constexpr uint32_t userDropped = 0x02;
inline constexpr uint32_t kernelDropped = 0x04;
inline constexpr uint32_t eventIdsWrapped = 0x08;
inline constexpr uint32_t historyDone = 0x10;
inline constexpr uint32_t itemCreated = 0x100;
inline constexpr uint32_t itemRemoved = 0x200;
inline constexpr uint32_t itemInodeMetaMod = 0x400;
inline constexpr uint32_t itemRenamed = 0x800;
inline constexpr uint32_t itemModified = 0x1000;
inline constexpr uint32_t itemIsFile = 0x10000;
inline constexpr uint32_t itemIsDir = 0x20000;
inline constexpr uint32_t itemIsSymlink = 0x40000;
// Not one of the published values: the folder could not be watched (the source's watch limit), so its
// changes are found only by reading it again from time to time.
inline constexpr uint32_t notWatched = 0x1000000;
// Not one of the published values either: the folder's own entries may have changed unseen (its
// status-change time moved while nobody watched). Its listing is compared with the index, new folders
// in it are read whole, and what is gone is removed; folders already indexed are not entered.
inline constexpr uint32_t listFolder = 0x2000000;
}  // namespace FSEventFlag

// Whether path is root itself or lies below it at a component boundary. Every absolute path lies below "/".
inline bool isAtOrBelow(std::string_view path, std::string_view root) {
    if (root == "/") return path.starts_with('/');
    if (root.ends_with('/')) root.remove_suffix(1);
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// The per-batch bookkeeping shared by the watcher and its deliveries: the newest id, the replayed
// count, whether the history is complete and whether paths arrived under the Data-volume prefix; and
// the decision whether a batch forces a rescan of everything.
class WatchContext {
public:
    using Handler = std::function<void(std::vector<FSChange> changes, bool mustRescanAll)>;

    WatchContext(std::vector<std::string> roots, uint64_t sinceWhen, Handler handler);

    // Applies the batch rules to events (in id order) and calls the handler once, after the lock is
    // released, also when nothing survived.
    void deliver(std::vector<FSChange> events);

    const std::vector<std::string>& roots() const { return roots_; }
    uint64_t latest() const;
    int64_t replayed() const;
    bool historyDone() const;
    bool dataPrefix() const;

private:
    const std::vector<std::string> roots_;
    const Handler handler_;
    mutable std::mutex mutex_;
    uint64_t latest_;
    int64_t replayed_ = 0;
    bool historyDone_ = false;
    bool dataPrefix_ = false;
};

enum class FSEventSourceKind { automatic, fanotify, inotify };

// The operating system's change notifications for a set of roots, as raw changes (eventId left 0).
// Implementations deliver from a thread of their own, only changes at or below a root, and report a
// lost queue as kernelDropped on every root.
class FSEventSource {
public:
    using Sink = std::function<void(std::vector<FSChange>& changes)>;

    virtual ~FSEventSource() = default;
    // Arms the notifications; once it returns true, every later change reaches sink until stop().
    virtual bool start(const std::vector<std::string>& roots, Sink sink) = 0;
    // Joins the delivering thread: sink is not called after this returns. Idempotent.
    virtual void stop() = 0;
    virtual FSEventSourceKind kind() const = 0;
    // "fanotify" or "inotify (W watches)".
    virtual std::string description() const = 0;
    // Also watches the file system mounted at `mountPoint` (below a root) from now on: a drive mounted
    // after start, or mounted again. Nothing the source already watches is lost meanwhile. The source
    // keeps nothing open on it, so the drive can still be unmounted.
    virtual bool addVolume(const std::string& mountPoint) = 0;

    // Whether the source watches folder by folder (inotify) rather than whole file systems.
    virtual bool watchesEachFolder() const { return false; }
    // Called before start(): such a source then watches only the roots when it starts, instead of walking
    // their trees first, and is given every further folder through watchFolder() before that folder is
    // listed, by whoever lists it. A tree the size of a home takes seconds to walk.
    virtual void takeFoldersFromCaller() {}
    // Watches one folder below a root, not its subtree. Thread-safe; does nothing before start() or after
    // stop(). A folder the watch limit refuses is reported as not watched, for the index to read it again
    // from time to time.
    virtual void watchFolder(const std::string& folder) { (void)folder; }
};

// A source of the given kind (automatic gives fanotify; the watcher falls back to inotify when that
// does not start).
std::unique_ptr<FSEventSource> makeFSEventSource(FSEventSourceKind kind);
// The file system's UUID in the 8-4-4-4-12 text shape, for a device number of vorn_device_id.
std::optional<std::string> fileSystemUuid(int32_t device);

// Watches the roots and delivers coalesced batches of changes on a serial queue. Event ids are the
// realtime clock in nanoseconds at receipt, always above the previous id. Linux keeps no event history:
// a watcher started from an id below the current one reports what its history source makes of the
// time since (the folders whose entries changed meanwhile, say), or, without one or when it declines,
// a must-scan on each root; then the history-done marker.
class FSWatcher {
public:
    using Handler = WatchContext::Handler;
    // Runs once on the delivery queue after the source is armed, so that nothing that happens while it
    // runs is lost: its changes come first, then the marker, then what the source saw meanwhile.
    // Absent: nothing could be made of the time since, and each root is reported for a full read.
    using History = std::function<std::optional<std::vector<FSChange>>(uint64_t sinceWhen)>;

    // As sinceWhen: only changes from the first start on matter, so that start replays nothing.
    static constexpr uint64_t sinceNow = UINT64_MAX;

    FSWatcher(std::vector<std::string> paths, uint64_t sinceWhen, double latencySeconds,
              std::shared_ptr<SerialQueue> queue, Handler handler,
              FSEventSourceKind sourceKind = FSEventSourceKind::automatic);
    ~FSWatcher();
    FSWatcher(const FSWatcher&) = delete;
    FSWatcher& operator=(const FSWatcher&) = delete;

    // Set before start().
    void setHistory(History history) { history_ = std::move(history); }
    // Set before start(): the roots' folders are handed over one by one through folderWatcher() as they
    // are listed, instead of being walked before start() returns.
    void setFoldersFromCaller() { foldersFromCaller_ = true; }

    // Watches one folder before the caller lists it; empty when the running source needs no folders handed
    // to it. It stays safe to call after the watcher stops or is gone.
    std::function<void(const std::string& folder)> folderWatcher() const;

    // True when a source runs afterwards (also when one already ran). Thread-safe.
    bool start();
    // See FSEventSource::addVolume; false while stopped. Thread-safe.
    bool addVolume(const std::string& mountPoint);
    // Ends the source; changes not yet delivered are dropped. Idempotent and thread-safe.
    void stop();
    bool isRunning() const;

    uint64_t latestEventId() const;
    int64_t replayedEventCount() const;
    bool reportedDataPrefix() const;
    // Whether the history-done marker has been delivered.
    bool historyComplete() const;
    // Kind of the running source, absent while stopped.
    std::optional<FSEventSourceKind> sourceKind() const;
    // "fanotify", "inotify (W watches)", or empty while stopped.
    std::string sourceDescription() const;

    static uint64_t currentEventId();
    static std::optional<std::string> uuid(int32_t device);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    const FSEventSourceKind requestedKind_;
    mutable std::mutex mutex_;
    bool replayNothing_;
    bool foldersFromCaller_ = false;
    History history_;
    // Shared with the folder watchers handed out, which may outlive this watcher.
    std::shared_ptr<FSEventSource> source_;
};

}  // namespace nuvra
