/*
 * Runs closures one at a time on a thread per serial queue, and builds timers and main-thread
 * delivery on top. Work enters a ready list or a heap ordered by deadline; the queue's thread
 * moves due items from the heap to the list and runs them with the lock released, so they may post
 * more work. A timer is a delayed item that schedules its successor before calling the handler.
 * Main work goes to the installed executor, or to a fallback queue when none is set.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <queue>
#include <thread>
#include <vector>

#include "base/Dispatch.h"

namespace nuvra {

// The closure moves into a local declared before the lock, so its captures are destroyed after the
// mutex is free. Work that perform has already taken is not interrupted.
void WorkItem::cancel() {
    std::function<void()> released;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        released = std::move(work_);
        work_ = nullptr;
    }
}

bool WorkItem::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Takes the closure out under the lock, so it runs at most once and a second call finds nothing to
// run.
void WorkItem::perform() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        work = std::move(work_);
        work_ = nullptr;
    }
    if (work) work();
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    // Written as a negation so that NaN, like zero and negative delays, means now.
    if (!(seconds > 0)) return Clock::now();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Thread names are limited to 15 bytes; the common prefix carries no information.
std::string threadName(const std::string& label) {
    std::string_view name = label;
    if (name.starts_with("com.brindle.")) name.remove_prefix(12);
    return std::string(name.substr(0, 15));
}

// Raising priority needs privileges we do not want to depend on, so only lower ones are expressed.
int niceness(QueuePriority priority) {
    switch (priority) {
        case QueuePriority::userInteractive:
        case QueuePriority::userInitiated:
            return 0;
        case QueuePriority::utility:
            return 2;
        case QueuePriority::background:
            return 10;
    }
    return 0;
}

}  // namespace

class SerialQueue::Impl {
public:
    Impl(std::string label, QueuePriority priority) : label(std::move(label)), priority(priority) {}

    const std::string label;
    const QueuePriority priority;

    struct Delayed {
        Clock::time_point deadline;
        uint64_t sequence;
        std::shared_ptr<WorkItem> item;
        // std::greater turns the heap into one with the earliest deadline on top. With equal
        // deadlines the lower sequence wins, so items 4 and 5 due at the same instant run in that
        // order.
        bool operator>(const Delayed& other) const {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> ready;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed;
    uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread::id threadId;
    std::thread thread;

    void enqueue(std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            ready.push_back(std::move(work));
        }
        wake.notify_one();
    }

    void enqueueAt(Clock::time_point deadline, std::shared_ptr<WorkItem> item) {
        {
            std::lock_guard lock(mutex);
            delayed.push(Delayed{deadline, nextSequence++, std::move(item)});
        }
        wake.notify_one();
    }

    static void run(std::shared_ptr<Impl> self);
};

namespace {
thread_local const SerialQueue::Impl* currentQueue = nullptr;
}

void SerialQueue::Impl::run(std::shared_ptr<Impl> self) {
    pthread_setname_np(pthread_self(), threadName(self->label).c_str());
    // On Linux PRIO_PROCESS with a thread id changes that one thread, not the whole process. A
    // refusal is ignored and the queue keeps its inherited niceness.
    if (int nice = niceness(self->priority); nice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
    currentQueue = self.get();
    std::unique_lock lock(self->mutex);
    for (;;) {
        // Read afresh on each turn, so delayed items that came due while work ran join the back of
        // the ready list, behind work already waiting.
        Clock::time_point now = Clock::now();
        while (!self->delayed.empty() && self->delayed.top().deadline <= now) {
            auto item = self->delayed.top().item;
            self->delayed.pop();
            self->ready.push_back([item] { item->perform(); });
        }
        if (!self->ready.empty()) {
            std::function<void()> work = std::move(self->ready.front());
            self->ready.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // captured state dies here, outside the lock
            lock.lock();
            continue;
        }
        // Tested only once ready is empty, so work queued before the stop still runs, as do
        // delayed items already due.
        if (self->stopping) break;
        if (self->delayed.empty()) {
            self->wake.wait(lock);
        } else {
            // A copy: the heap may reallocate while the wait has the lock released.
            Clock::time_point deadline = self->delayed.top().deadline;
            // An earlier item pushed meanwhile signals wake, and the loop then picks the new top:
            // during a 10 s wait, an item due in 2 s shortens the wait to 2 s.
            self->wake.wait_until(lock, deadline);
        }
    }
    // Delayed work not yet due is dropped; release its closures without the lock held.
    auto dropped = std::move(self->delayed);
    lock.unlock();
    currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : impl_(std::make_shared<Impl>(std::move(label), priority)) {
    impl_->thread = std::thread(&Impl::run, impl_);
    impl_->threadId = impl_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    // The last owner may be work running on the queue itself; the thread then finishes on its own and
    // keeps its state alive through its own reference.
    if (std::this_thread::get_id() == impl_->threadId) {
        impl_->thread.detach();
    } else {
        impl_->thread.join();
    }
}

const std::string& SerialQueue::label() const { return impl_->label; }
QueuePriority SerialQueue::priority() const { return impl_->priority; }

void SerialQueue::async(std::function<void()> work) { impl_->enqueue(std::move(work)); }

std::shared_ptr<WorkItem> SerialQueue::asyncAfter(double delaySeconds, std::function<void()> work) {
    auto item = std::make_shared<WorkItem>(std::move(work));
    impl_->enqueueAt(deadlineAfter(delaySeconds), item);
    return item;
}

void SerialQueue::sync(const std::function<void()>& work) {
    // Waiting here for the queue's own thread would never end, so nested work runs at once, ahead
    // of anything already queued.
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    impl_->enqueue([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Signalling under the lock keeps the waiting caller from returning, and destroying these
        // stack variables, before notify_one is done.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

bool SerialQueue::isCurrent() const { return currentQueue == impl_.get(); }

struct TimerSource::State {
    std::shared_ptr<SerialQueue> queue;
    std::chrono::nanoseconds interval;
    std::function<void()> handler;
    std::mutex mutex;
    bool cancelled = false;
    Clock::time_point nextDeadline;
    std::shared_ptr<WorkItem> pending;

    static void schedule(const std::shared_ptr<State>& self) {
        // The item holds a weak reference because State owns pending: a strong one would form a
        // cycle. Callers hold the mutex, which guards pending and nextDeadline.
        std::weak_ptr<State> weak = self;
        double delaySeconds = std::chrono::duration<double>(self->nextDeadline - Clock::now()).count();
        self->pending = self->queue->asyncAfter(delaySeconds, [weak] { fire(weak); });
    }

    static void fire(const std::weak_ptr<State>& weak) {
        auto self = weak.lock();
        if (!self) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex);
            if (self->cancelled) return;
            handler = self->handler;
            // Counted from the planned time, so lateness does not add up. With a 10 s interval and
            // a deadline of 100, firing at 100.3 plans 110; firing at 125 finds 110 past and plans
            // 135.
            self->nextDeadline += self->interval;
            // A deadline missed by more than one interval (the machine slept) fires once, not in a burst.
            if (self->nextDeadline < Clock::now()) self->nextDeadline = Clock::now() + self->interval;
            schedule(self);
        }
        // Called without the lock, so the handler may itself call cancel.
        handler();
    }
};

TimerSource::TimerSource(std::shared_ptr<SerialQueue> queue, double firstDelaySeconds, double intervalSeconds,
                         std::function<void()> handler)
    : state_(std::make_shared<State>()) {
    state_->queue = std::move(queue);
    // The floor is one millisecond; a zero or negative interval would otherwise make the timer
    // fire without pause.
    state_->interval =
        std::max(std::chrono::nanoseconds(1'000'000),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(intervalSeconds)));
    state_->handler = std::move(handler);
    // The first firing may start on the queue at once; it waits for this lock until pending has
    // been stored.
    std::lock_guard lock(state_->mutex);
    state_->nextDeadline = deadlineAfter(firstDelaySeconds);
    State::schedule(state_);
}

TimerSource::~TimerSource() { cancel(); }

// Returns without waiting for a handler in progress. Both locals outlive the lock, so the
// handler's captures are destroyed with the mutex free.
void TimerSource::cancel() {
    std::shared_ptr<WorkItem> pending;
    std::function<void()> handler;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        pending = std::move(state_->pending);
        // A firing already running holds its own copy of the handler.
        handler = std::move(state_->handler);
    }
    if (pending) pending->cancel();
}

namespace {

std::mutex mainExecutorMutex;
std::shared_ptr<Executor>& installedMainExecutor() {
    static std::shared_ptr<Executor> executor;
    return executor;
}

SerialQueue& fallbackMainQueue() {
    // Never deleted, so no destructor joins its thread at process exit.
    static SerialQueue* queue = new SerialQueue("com.brindle.nuvra.main", QueuePriority::userInteractive);
    return *queue;
}

}  // namespace

void installMainExecutor(std::shared_ptr<Executor> executor) {
    std::lock_guard lock(mainExecutorMutex);
    installedMainExecutor() = std::move(executor);
}

std::shared_ptr<Executor> mainExecutor() {
    std::lock_guard lock(mainExecutorMutex);
    // Returning a copy keeps the executor alive through a post even if another is installed
    // meanwhile.
    return installedMainExecutor();
}

void runOnMain(std::function<void()> work) {
    if (auto executor = mainExecutor()) {
        executor->post(std::move(work));
    } else {
        fallbackMainQueue().async(std::move(work));
    }
}

struct RunLoopExecutor::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopRequested = false;
};

std::shared_ptr<RunLoopExecutor::State> RunLoopExecutor::makeState() { return std::make_shared<State>(); }

void RunLoopExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(state_->mutex);
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void RunLoopExecutor::run() {
    std::unique_lock lock(state_->mutex);
    state_->stopRequested = false;
    for (;;) {
        state_->wake.wait(lock, [&] { return state_->stopRequested || !state_->work.empty(); });
        // Stop wins over queued work, which stays in the list for a later run or runUntil.
        if (state_->stopRequested) break;
        std::function<void()> work = std::move(state_->work.front());
        state_->work.pop_front();
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
    }
    state_->stopRequested = false;
}

void RunLoopExecutor::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->wake.notify_all();
}

// Alternates between testing done and running one piece of work, both without the lock. The
// deadline limits only the wait on an empty list; on timeout done is asked once more and its
// answer returned. A stop request has no effect here.
bool RunLoopExecutor::runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        lock.unlock();
        if (done()) return true;
        lock.lock();
        if (!state_->wake.wait_until(lock, deadline, [&] { return !state_->work.empty(); })) {
            lock.unlock();
            return done();
        }
        std::function<void()> work = std::move(state_->work.front());
        state_->work.pop_front();
        lock.unlock();
        work();
        work = nullptr;
        lock.lock();
    }
}

bool lowerThreadToIdle() {
    sched_param none{};
    bool cpu = pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
    // glibc has no wrapper; the values are those of linux/ioprio.h (class idle = 3, at bit 13).
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    // 3 << 13 is 24576: the class sits above 13 bits of priority data, left zero. This call is
    // made even when the first one failed, and the result is true only if both succeed.
    bool io = syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(gettid()), kClassIdle << kClassShift) == 0;
    return cpu && io;
}

}  // namespace nuvra
