/*
 * Exercises serial queues, timers and the main executor with real threads, checking order, thread
 * identity and timing. Results cross threads through atomics, a mutex, or a sync or loop run that
 * finishes after the work did. Where something must not happen, a test posts a later marker and
 * waits for it before looking. The main executor is shared by the whole process, so the tests that
 * use it set it themselves.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/Dispatch.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// Polls until done() holds or a few seconds pass.
bool eventually(const std::function<bool()>& done) {
    // The condition is tested before the clock, so it runs at least once even if the thread is
    // delayed. It is called repeatedly while other threads work, so it must read shared state
    // through atomics or under a lock.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(SerialQueueTest, RunsWorkInSubmissionOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.brindle.nuvra.events", QueuePriority::utility);
    EXPECT_EQ(queue.label(), "com.brindle.nuvra.events");
    EXPECT_EQ(queue.priority(), QueuePriority::utility);
    // A plain vector is enough: only queue work appends to it, and the sync below returns after
    // all the work submitted before it.
    std::vector<int> order;
    std::atomic<int> offQueue{0};
    for (int i = 0; i < 1000; ++i) {
        queue.async([&, i] {
            if (!queue.isCurrent()) ++offQueue;
            order.push_back(i);
        });
    }
    // Linux limits a thread name to 15 characters and a terminator. The expected "nuvra.events"
    // has 12 and fits, while the full label has 24.
    char name[16] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
    EXPECT_EQ(offQueue, 0);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_STREQ(name, "nuvra.events");
}

TEST(SerialQueueTest, SyncOnTheQueueItselfRunsDirectlyAndFailuresReachTheCaller) {
    SerialQueue queue("com.brindle.nuvra.test");
    SerialQueue other("com.brindle.nuvra.other");
    bool nestedRan = false;
    bool otherSawItself = false;
    queue.sync([&] {
        // If this were queued like other work, it would wait for the block that is itself waiting
        // here, and neither would end.
        queue.sync([&] { nestedRan = queue.isCurrent(); });
        other.sync([&] { otherSawItself = other.isCurrent() && !queue.isCurrent(); });
    });
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(otherSawItself);
    // The exception is thrown in queue work and has to come out of sync in the caller. The work
    // after it shows that the queue survives a failure.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("failed"); }), std::runtime_error);
    int after = 0;
    queue.sync([&] { after = 1; });
    EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, DelayedWorkRunsByDeadlineAfterReadyWorkAndNotEarly) {
    SerialQueue queue("com.brindle.nuvra.test");
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    // Taken before the work is posted, so the time measured at the end cannot come out shorter
    // than the delay because of the test itself.
    auto posted = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lateRan;
    // The deadlines are posted out of order, 120, 30 and 60 ms and then work without a delay, so
    // running in order of submission would fail the comparison.
    queue.asyncAfter(0.12, [&] {
        lateRan = std::chrono::steady_clock::now();
        record("late");
    });
    queue.asyncAfter(0.03, [&] { record("early"); });
    queue.asyncAfter(0.06, [&] { record("middle"); });
    queue.async([&] { record("now"); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 4;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "middle", "late"}));
    EXPECT_GE(lateRan - posted, 120ms);
}

TEST(SerialQueueTest, CancelledWorkNeverRunsAndReleasesWhatItCaptured) {
    SerialQueue queue("com.brindle.nuvra.test");
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watch = captured;
    std::atomic<bool> cancelledRan{false};
    std::atomic<bool> markerRan{false};
    auto item = queue.asyncAfter(0.03, [&cancelledRan, captured] { cancelledRan = true; });
    // From here the copy inside the pending work is the only owner, so the weak pointer tells
    // whether that work still exists.
    captured.reset();
    EXPECT_FALSE(watch.expired());
    item->cancel();
    EXPECT_TRUE(item->isCancelled());
    // The capture has to be gone as soon as cancel() returns, not only when the deadline comes.
    EXPECT_TRUE(watch.expired());
    // This deadline lies after that of the cancelled work, so once the marker has run, the other
    // would have had its turn.
    queue.asyncAfter(0.06, [&] { markerRan = true; });
    ASSERT_TRUE(eventually([&] { return markerRan.load(); }));
    EXPECT_FALSE(cancelledRan);

    // Cancelling after the work ran changes nothing.
    std::atomic<int> runs{0};
    auto ran = queue.asyncAfter(0, [&] { ++runs; });
    queue.sync([] {});
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    ran->cancel();
    EXPECT_EQ(runs, 1);
}

TEST(SerialQueueTest, DestructionRunsDueWorkAndMayHappenOnTheQueueItself) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        SerialQueue queue("com.brindle.nuvra.test");
        for (int i = 0; i < 50; ++i) queue.async([&] { ++ran; });
        // Work due in an hour must be dropped; if destruction waited for it, the test would hang.
        queue.asyncAfter(3600, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran, 50);
    EXPECT_FALSE(delayedRan);

    auto queue = std::make_shared<SerialQueue>("com.brindle.nuvra.test");
    std::atomic<bool> released{false};
    SerialQueue* raw = queue.get();
    // The destructor runs on the queue's own thread here, where joining that thread would never
    // end. The running work still has to be intact after the reset, because it goes on to set
    // `released`.
    raw->async([&queue, &released] {
        queue.reset();  // the last owner lets go from inside its own work
        released = true;
    });
    ASSERT_TRUE(eventually([&] { return released.load(); }));
}

TEST(TimerSourceTest, FiresRepeatedlyOnItsQueueUntilCancelled) {
    auto queue = std::make_shared<SerialQueue>("com.brindle.nuvra.test");
    std::atomic<int> firings{0};
    std::atomic<int> offQueue{0};
    TimerSource timer(queue, 0.0, 0.005, [&] {
        if (!queue->isCurrent()) ++offQueue;
        ++firings;
    });
    ASSERT_TRUE(eventually([&] { return firings >= 3; }));
    timer.cancel();
    // A second cancel must have no effect.
    timer.cancel();
    int atCancel = firings;
    std::atomic<bool> marker{false};
    // At an interval of 5 ms, these 30 ms leave room for about six more firings if the timer were
    // still active.
    queue->asyncAfter(0.03, [&] { marker = true; });
    ASSERT_TRUE(eventually([&] { return marker.load(); }));
    EXPECT_EQ(firings, atCancel);
    EXPECT_EQ(offQueue, 0);
}

TEST(TimerSourceTest, HandlerMayCancelItsOwnTimer) {
    auto queue = std::make_shared<SerialQueue>("com.brindle.nuvra.test");
    std::atomic<int> firings{0};
    std::unique_ptr<TimerSource> timer;
    // The first firing is due at once. Creating the timer inside queue work holds the handler back
    // until `timer` is assigned, which the handler relies on.
    queue->sync([&] {
        timer = std::make_unique<TimerSource>(queue, 0.0, 0.002, [&] {
            if (++firings == 2) timer->cancel();
        });
    });
    ASSERT_TRUE(eventually([&] { return firings == 2; }));
    std::atomic<bool> marker{false};
    queue->asyncAfter(0.02, [&] { marker = true; });
    ASSERT_TRUE(eventually([&] { return marker.load(); }));
    EXPECT_EQ(firings, 2);
    // Releasing the timer on its own queue keeps the release from overlapping a handler.
    queue->sync([&] { timer.reset(); });
}

TEST(MainExecutorTest, RunLoopRunsPostedWorkOnTheThreadThatRunsIt) {
    auto loop = std::make_shared<RunLoopExecutor>();
    installMainExecutor(loop);
    EXPECT_EQ(mainExecutor(), loop);
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            runOnMain([&, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
    });
    // All 100 items are posted before the loop runs, so they have to be kept until then. They run
    // on this thread, and `order` needs no lock.
    poster.join();
    EXPECT_TRUE(loop->runUntil(std::chrono::steady_clock::now() + 5s, [&] { return order.size() == 100; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(order[i], i);
    // A condition that never holds makes runUntil return false at the deadline.
    EXPECT_FALSE(loop->runUntil(std::chrono::steady_clock::now() + 10ms, [] { return false; }));

    runOnMain([&] { loop->stop(); });
    loop->run();  // returns once the posted stop ran
    // Without this, work posted by later tests would go to a loop that nobody runs.
    installMainExecutor(nullptr);
}

TEST(MainExecutorTest, WithoutAnExecutorWorkRunsOnTheFallbackQueue) {
    installMainExecutor(nullptr);
    std::atomic<bool> ran{false};
    char name[16] = {};
    runOnMain([&] {
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Set last, so the name is complete once the waiting thread sees the flag.
        ran = true;
    });
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_STREQ(name, "nuvra.main");
}

}  // namespace
}  // namespace nuvra
