#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ParallelLoop.h"

namespace nuvra {

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

struct Loop {
    const std::function<void(size_t)>* body;
    size_t iterations;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::mutex mutex;
    std::condition_variable allDone;

    // Claims iterations until none is left; returns after finishing the last one it claimed.
    void work() {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < iterations;) {
            (*body)(i);
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == iterations) {
                std::lock_guard lock(mutex);
                allDone.notify_all();
            }
        }
    }
};

// Helper threads that live for the whole process. A loop posts one ticket per helper it could use;
// a helper that takes a ticket of an already finished loop simply finds no iteration left.
class Pool {
public:
    static Pool& shared() {
        static Pool* pool = new Pool(activeProcessorCount() - 1);  // never destroyed: threads outlive main
        return *pool;
    }

    size_t helperCount() const { return helpers_.size(); }

    void post(const std::shared_ptr<Loop>& loop, size_t tickets) {
        {
            std::lock_guard lock(mutex_);
            for (size_t k = 0; k < tickets; ++k) tickets_.push_back(loop);
        }
        if (tickets == 1) {
            wake_.notify_one();
        } else {
            wake_.notify_all();
        }
    }

private:
    explicit Pool(int helpers) {
        for (int k = 0; k < helpers; ++k)
            helpers_.emplace_back([this] {
                // Otherwise named after whichever queue ran the first loop.
                pthread_setname_np(pthread_self(), "nuvra.pool");
                run();
            });
        for (auto& thread : helpers_) thread.detach();
    }

    void run() {
        for (;;) {
            std::shared_ptr<Loop> loop;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tickets_.empty(); });
                loop = std::move(tickets_.front());
                tickets_.pop_front();
            }
            loop->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Loop>> tickets_;
    std::vector<std::thread> helpers_;
};

}  // namespace

void startParallelLoop() { Pool::shared(); }

void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body) {
    if (iterations == 0) return;
    if (iterations == 1) {
        body(0);
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->iterations = iterations;
    Pool& pool = Pool::shared();
    size_t tickets = std::min(iterations - 1, pool.helperCount());
    if (tickets > 0) pool.post(loop, tickets);
    loop->work();
    std::unique_lock lock(loop->mutex);
    loop->allDone.wait(lock, [&] { return loop->finished.load(std::memory_order_acquire) == iterations; });
}

}  // namespace nuvra
