#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nuvra {

// How urgent a queue's work is. On Linux it becomes the niceness of the queue's thread.
enum class QueuePriority { userInteractive, userInitiated, utility, background };

// A unit of delayed work that can be withdrawn until it starts. Cancelling releases the closure at
// once, so whatever it captured does not stay alive until the deadline passes.
class WorkItem {
public:
    explicit WorkItem(std::function<void()> work) : work_(std::move(work)) {}

    void cancel();
    bool isCancelled() const;

    // Runs the work unless it was cancelled; the work runs at most once.
    void perform();

private:
    mutable std::mutex mutex_;
    std::function<void()> work_;
    bool cancelled_ = false;
};

// A serial queue: one thread runs its work in submission order. Delayed work joins the order when its
// deadline passes. Destroying the queue runs the work already due and drops delayed work not yet due.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, QueuePriority priority = QueuePriority::utility);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    QueuePriority priority() const;

    void async(std::function<void()> work);
    std::shared_ptr<WorkItem> asyncAfter(double delaySeconds, std::function<void()> work);
    // Runs work on the queue and waits for it; exceptions reach the caller. Called on the queue
    // itself it runs the work directly instead of waiting for itself forever.
    void sync(const std::function<void()>& work);
    // Whether the calling thread is this queue's thread, running one of its work items.
    bool isCurrent() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Calls handler on queue at the first deadline and then every interval, on a fixed schedule (a late
// firing does not shift the ones after it). Destruction cancels it.
class TimerSource {
public:
    TimerSource(std::shared_ptr<SerialQueue> queue, double firstDelaySeconds, double intervalSeconds,
                std::function<void()> handler);
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // No firing starts after this returns; one already running on the queue finishes. Idempotent.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Where a callback runs. The engine reports through one: the application's posts to its event loop,
// the CLI's to a serial queue of its own, tests' run inline or on a RunLoopExecutor.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void post(std::function<void()> work) = 0;
};

// Runs work at once on the thread that posts it.
class InlineExecutor final : public Executor {
public:
    void post(std::function<void()> work) override { work(); }
};

// Runs work on a serial queue, one item at a time in the order posted.
class QueueExecutor final : public Executor {
public:
    explicit QueueExecutor(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}
    void post(std::function<void()> work) override { queue_->async(std::move(work)); }
    SerialQueue& queue() { return *queue_; }

private:
    std::shared_ptr<SerialQueue> queue_;
};

// The process's main executor: the composition root installs one for the user interface.
void installMainExecutor(std::shared_ptr<Executor> executor);
std::shared_ptr<Executor> mainExecutor();
// Posts work to the installed executor. Until one is installed the work runs on a process-wide
// serial queue "com.brindle.nuvra.main", so callbacks are never lost and never run concurrently.
void runOnMain(std::function<void()> work);

// Lowers the calling thread to run only when nothing else wants the processor and the disk (on Linux
// SCHED_IDLE and the idle I/O class), for good: call it on a thread of its own. Returns false when the
// system refused either.
bool lowerThreadToIdle();

// Runs posted work on whichever thread calls run() or runUntil().
class RunLoopExecutor final : public Executor {
public:
    void post(std::function<void()> work) override;

    // Runs work until stop() is called.
    void run();
    void stop();
    // Runs work until done() holds (checked after every work item and at the start) or the deadline
    // passes; returns done().
    bool runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    struct State;

private:
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

}  // namespace nuvra
