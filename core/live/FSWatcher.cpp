/*
 * Collects raw file changes from an event source, gives them rising ids and hands them in batches
 * to a handler on a serial queue. A change enters through the sink, is filtered and numbered in
 * append, waits in pending, and leaves through flush and WatchContext::deliver. Each start opens a
 * run with its own generation number, and stopping moves that number on, so work left from an
 * earlier run finds a mismatch and returns. When a start has earlier time to account for, its
 * replayed changes and the history-done marker are queued ahead of live ones. Run state is guarded
 * by the mutex in Shared, delivery bookkeeping by the one in WatchContext.
 */
#include "live/FSWatcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace nuvra {

namespace {

constexpr std::string_view dataVolumePrefix = "/System/Volumes/Data";
constexpr uint32_t rootRescanBits =
    FSEventFlag::mustScanSubDirs | FSEventFlag::userDropped | FSEventFlag::kernelDropped | FSEventFlag::eventIdsWrapped;

// Shared by every watcher of the process, so that ids stay increasing even when several watchers
// (an old one and its replacement) receive events at the same time.
std::atomic<uint64_t> lastIssuedEventId{0};

// Wall-clock time rather than a steady clock, so an id saved by one process can be compared with
// ids taken by a later one. It can step backwards, which issueEventId makes up for.
uint64_t realtimeNanoseconds() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

uint64_t issueEventId() {
    uint64_t now = realtimeNanoseconds();
    uint64_t last = lastIssuedEventId.load(std::memory_order_relaxed);
    uint64_t id;
    do {
        // If the clock has not passed the last id, the id counts up by one instead: with now 100
        // and last 105 it is 106. A failed exchange reloads last, so the next round computes from
        // the newer value and two threads cannot get the same id.
        id = std::max(now, last + 1);
    } while (!lastIssuedEventId.compare_exchange_weak(last, id, std::memory_order_relaxed));
    return id;
}

}  // namespace

// latest_ starts at sinceWhen, so until a first delivery latest() returns the point from which a
// start has to replay.
WatchContext::WatchContext(std::vector<std::string> roots, uint64_t sinceWhen, Handler handler)
    : roots_(std::move(roots)), handler_(std::move(handler)), latest_(sinceWhen) {}

void WatchContext::deliver(std::vector<FSChange> events) {
    std::vector<FSChange> changes;
    changes.reserve(events.size());
    bool mustRescanAll = false;
    {
        std::lock_guard lock(mutex_);
        for (FSChange& event : events) {
            latest_ = std::max(latest_, event.eventId);
            if (event.flags & FSEventFlag::historyDone) historyDone_ = true;
            // An event carrying the marker flag alone is consumed here and not counted or passed
            // on; with further flags it stays in the batch as a change.
            if (event.flags == FSEventFlag::historyDone) continue;
            if (!historyDone_) ++replayed_;

            std::string_view path = event.path;
            std::string_view rootForm = path;
            if (path == dataVolumePrefix) {
                dataPrefix_ = true;
                rootForm = "/";
            } else if (path.starts_with(dataVolumePrefix) && path[dataVolumePrefix.size()] == '/') {
                dataPrefix_ = true;
                rootForm = path.substr(dataVolumePrefix.size());
            }
            bool onRoot = std::any_of(roots_.begin(), roots_.end(), [&](const std::string& root) {
                return root == path || (root == "/" && rootForm == "/");
            });
            // On a root, a rescan, drop or wrap flag forces the full rescan. Below a root only
            // wrapped ids do: mustScanSubDirs on a subfolder travels on as an ordinary change for
            // the handler.
            if (onRoot ? (event.flags & rootRescanBits) : (event.flags & FSEventFlag::eventIdsWrapped))
                mustRescanAll = true;
            // The move has to come last, since path and rootForm are views into event.path.
            changes.push_back(std::move(event));
        }
    }
    // Called without the lock, so the handler can ask latest() and the other getters, which lock
    // the same non-recursive mutex. They already include this batch.
    handler_(std::move(changes), mustRescanAll);
}

uint64_t WatchContext::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

int64_t WatchContext::replayed() const {
    std::lock_guard lock(mutex_);
    return replayed_;
}

bool WatchContext::historyDone() const {
    std::lock_guard lock(mutex_);
    return historyDone_;
}

bool WatchContext::dataPrefix() const {
    std::lock_guard lock(mutex_);
    return dataPrefix_;
}

// What the source thread, the delivery queue and the watcher share. Work queued for an earlier run
// carries that run's generation and does nothing once the generation moved on.
struct FSWatcher::Shared {
    using Clock = std::chrono::steady_clock;

    // A negative latency is raised to zero, which makes every batch due at once.
    Shared(std::vector<std::string> roots, uint64_t sinceWhen, double latencySeconds,
           std::shared_ptr<SerialQueue> queue, Handler handler)
        : context(std::move(roots), sinceWhen, std::move(handler)),
          queue(std::move(queue)),
          latency(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(std::max(0.0, latencySeconds)))) {}

    WatchContext context;
    const std::shared_ptr<SerialQueue> queue;
    const Clock::duration latency;

    std::mutex mutex;
    uint64_t generation = 0;
    std::vector<FSChange> pending;
    bool flushScheduled = false;
    bool holding = false;  // the history is being made: what the source sees waits behind it
    Clock::time_point lastFlush = Clock::time_point::min();
    std::shared_ptr<WorkItem> delayedFlush;

    void append(uint64_t runGeneration, std::vector<FSChange>& changes, const std::shared_ptr<Shared>& self) {
        std::lock_guard lock(mutex);
        if (runGeneration != generation) return;
        for (FSChange& change : changes) {
            bool inside = std::any_of(context.roots().begin(), context.roots().end(),
                                      [&](const std::string& root) { return isAtOrBelow(change.path, root); });
            if (!inside) continue;
            // The id is taken while the mutex is held, so pending stays in id order, as deliver
            // expects, even if two threads append.
            change.eventId = issueEventId();
            pending.push_back(std::move(change));
        }
        scheduleFlushLocked(self);
    }

    // Without a delivery for a whole latency period the batch goes out at once; otherwise it waits
    // until one latency period after the previous delivery, collecting what else arrives.
    void scheduleFlushLocked(const std::shared_ptr<Shared>& self) {
        // At most one flush is outstanding. While holding is set changes only pile up, and
        // releaseHistory schedules the flush for them.
        if (holding || flushScheduled || pending.empty()) return;
        flushScheduled = true;
        uint64_t runGeneration = generation;
        // Capturing self keeps Shared alive until the queued work has run, even if the watcher is
        // destroyed first.
        auto flush = [self, runGeneration] { self->flush(runGeneration); };
        Clock::time_point now = Clock::now();
        if (lastFlush == Clock::time_point::min() || now >= lastFlush + latency) {
            queue->async(std::move(flush));
        } else {
            // With a latency of 0.5 s and the last flush at 10.0 s, a change at 10.2 s waits 0.3
            // s, and one at 10.7 s goes out immediately.
            double delaySeconds = std::chrono::duration<double>(lastFlush + latency - now).count();
            delayedFlush = queue->asyncAfter(delaySeconds, std::move(flush));
        }
    }

    void flush(uint64_t runGeneration) {
        std::vector<FSChange> batch;
        {
            std::lock_guard lock(mutex);
            if (runGeneration != generation) return;
            batch.swap(pending);
            flushScheduled = false;
            delayedFlush.reset();
            lastFlush = Clock::now();
        }
        // Delivered after the mutex is released, so the source can keep appending while the
        // handler works.
        if (!batch.empty()) context.deliver(std::move(batch));
    }

    // Puts the history (already carrying its ids) before whatever the source delivered meanwhile.
    void releaseHistory(uint64_t runGeneration, std::vector<FSChange>& history, const std::shared_ptr<Shared>& self) {
        std::lock_guard lock(mutex);
        if (runGeneration != generation) return;
        holding = false;
        // The history's id was issued before the source was armed, so placing it in front keeps
        // pending in id order.
        pending.insert(pending.begin(), std::make_move_iterator(history.begin()),
                       std::make_move_iterator(history.end()));
        scheduleFlushLocked(self);
    }

    // Starts a new run; returns its generation.
    uint64_t beginRun() {
        std::lock_guard lock(mutex);
        endRunLocked();
        return generation;
    }

    void endRun() {
        std::shared_ptr<WorkItem> cancelled;
        {
            std::lock_guard lock(mutex);
            cancelled = endRunLocked();
        }
        // Cancelled outside the mutex. A flush that has already begun is not stopped by this but
        // by its generation check.
        if (cancelled) cancelled->cancel();
    }

    // The caller must hold the mutex. lastFlush is kept, so a restart within one latency period
    // still waits out the remainder.
    std::shared_ptr<WorkItem> endRunLocked() {
        ++generation;
        pending.clear();
        flushScheduled = false;
        holding = false;
        return std::move(delayedFlush);
    }
};

// sinceNow is replaced by a real id, because latest_ only grows and would otherwise stay at the
// maximum value. replayNothing_ remembers the request, since the clock will have moved past that
// id by the time start() compares them.
FSWatcher::FSWatcher(std::vector<std::string> paths, uint64_t sinceWhen, double latencySeconds,
                     std::shared_ptr<SerialQueue> queue, Handler handler, FSEventSourceKind sourceKind)
    : shared_(std::make_shared<Shared>(std::move(paths), sinceWhen == sinceNow ? currentEventId() : sinceWhen,
                                       latencySeconds, std::move(queue), std::move(handler))),
      requestedKind_(sourceKind),
      replayNothing_(sinceWhen == sinceNow) {}

FSWatcher::~FSWatcher() { stop(); }

bool FSWatcher::start() {
    std::lock_guard lock(mutex_);
    if (source_) return true;
    // The marker below is addressed to the first root, so the list must not be empty from here on.
    if (shared_->context.roots().empty()) return false;
    // Nothing on Linux remembers what happened while nobody watched: the history source works out what
    // may have changed since sinceWhen, and without one each root is reported for a full read.
    bool replay = !replayNothing_ && shared_->context.latest() < currentEventId();
    uint64_t run = shared_->beginRun();
    if (replay && !history_) {
        std::vector<FSChange> history;
        for (const std::string& root : shared_->context.roots())
            history.push_back(FSChange{root, FSEventFlag::mustScanSubDirs, 0});
        // The marker borrows a root's path because append discards anything outside the roots. The
        // id of 0 is replaced there too.
        history.push_back(FSChange{shared_->context.roots().front(), FSEventFlag::historyDone, 0});
        shared_->append(run, history, shared_);
    }
    // Taken before the source is armed, so the history's id is below every id the source hands out.
    const uint64_t historyId = replay && history_ ? issueEventId() : 0;
    if (historyId != 0) {
        std::lock_guard held(shared_->mutex);
        // Set before any source starts, otherwise an early live change could be delivered ahead of
        // the history.
        shared_->holding = true;
    }

    // The source keeps the sink, so a weak reference avoids having it extend the life of Shared.
    std::weak_ptr<Shared> weak = shared_;
    auto sink = [weak, run](std::vector<FSChange>& changes) {
        if (auto shared = weak.lock()) shared->append(run, changes, shared);
    };
    // fanotify needs privileges and file systems that hand out file handles; inotify works everywhere.
    std::vector<FSEventSourceKind> candidates = {requestedKind_};
    // Only the automatic kind falls back to a second source; a kind asked for by name is tried
    // alone.
    if (requestedKind_ == FSEventSourceKind::automatic)
        candidates = {FSEventSourceKind::fanotify, FSEventSourceKind::inotify};
    for (FSEventSourceKind kind : candidates) {
        std::shared_ptr<FSEventSource> source = makeFSEventSource(kind);
        if (source && foldersFromCaller_) source->takeFoldersFromCaller();
        if (source && source->start(shared_->context.roots(), sink)) {
            source_ = std::move(source);
            // Cleared only once a source runs: a failed first start can be retried without a
            // replay, while a restart after stop() does account for the gap.
            replayNothing_ = false;
            if (historyId != 0) {
                uint64_t since = shared_->context.latest();
                // Captures copies and not the watcher, which may be gone when this runs;
                // releaseHistory then drops the result by its run number.
                shared_->queue->async([shared = shared_, history = history_, run, historyId, since] {
                    // An empty list means nothing changed, and just the marker is delivered. An
                    // absent one means the history declined, so each root is reported for a full
                    // read.
                    std::optional<std::vector<FSChange>> changes = history(since);
                    std::vector<FSChange> replay;
                    if (changes) {
                        replay = std::move(*changes);
                    } else {
                        for (const std::string& root : shared->context.roots())
                            replay.push_back(FSChange{root, FSEventFlag::mustScanSubDirs, 0});
                    }
                    replay.push_back(FSChange{shared->context.roots().front(), FSEventFlag::historyDone, 0});
                    // The whole history shares one id, and latest() reaches it only on delivery.
                    // If the run ends before that, the next start replays from the old point
                    // again.
                    for (FSChange& change : replay) change.eventId = historyId;
                    shared->releaseHistory(run, replay, shared);
                });
            }
            return true;
        }
    }
    shared_->endRun();
    return false;
}

void FSWatcher::stop() {
    std::lock_guard lock(mutex_);
    if (!source_) return;
    // Joins the source thread while mutex_ is held, which works because the sink takes only the
    // mutex in Shared. A flush already past its generation check can still call the handler after
    // stop() returns.
    source_->stop();
    source_.reset();
    shared_->endRun();
}

bool FSWatcher::addVolume(const std::string& mountPoint) {
    std::lock_guard lock(mutex_);
    return source_ && source_->addVolume(mountPoint);
}

bool FSWatcher::isRunning() const {
    std::lock_guard lock(mutex_);
    return source_ != nullptr;
}

uint64_t FSWatcher::latestEventId() const { return shared_->context.latest(); }
int64_t FSWatcher::replayedEventCount() const { return shared_->context.replayed(); }
bool FSWatcher::reportedDataPrefix() const { return shared_->context.dataPrefix(); }
bool FSWatcher::historyComplete() const { return shared_->context.historyDone(); }

std::optional<FSEventSourceKind> FSWatcher::sourceKind() const {
    std::lock_guard lock(mutex_);
    if (!source_) return std::nullopt;
    return source_->kind();
}

std::function<void(const std::string& folder)> FSWatcher::folderWatcher() const {
    std::lock_guard lock(mutex_);
    if (!source_ || !source_->watchesEachFolder()) return {};
    // The function holds on to this particular source. After a stop and a new start it still
    // refers to the stopped one, so callers need to fetch a new function for each run.
    return [source = source_](const std::string& folder) { source->watchFolder(folder); };
}

std::string FSWatcher::sourceDescription() const {
    std::lock_guard lock(mutex_);
    return source_ ? source_->description() : std::string();
}

uint64_t FSWatcher::currentEventId() {
    // Not below the last issued id even if the clock stepped back, and it uses up no id itself.
    return std::max(realtimeNanoseconds(), lastIssuedEventId.load(std::memory_order_relaxed));
}

std::optional<std::string> FSWatcher::uuid(int32_t device) { return fileSystemUuid(device); }

}  // namespace nuvra
