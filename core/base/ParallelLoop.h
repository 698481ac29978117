#pragma once

#include <cstddef>
#include <functional>

namespace nuvra {

// Number of processors this process may run on (its affinity mask), at least 1.
int activeProcessorCount();

// Runs body(0) ... body(iterations - 1) concurrently and returns when all have finished. The calling
// thread takes part, and a persistent process-wide pool sized to the active processors helps, so
// nested or simultaneous loops (a search during a scan) always make progress even when the pool is
// busy. Iterations may block on each other only if they tolerate running one after another.
void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body);

// Starts the pool's helpers now, if no loop has yet. A thread keeps the scheduling priority of the
// thread that started it, and an unprivileged process cannot raise it again: a program whose first
// loop may run on a lower-priority queue (loading or scanning the index) calls this early from its
// main thread, or every search it runs later is helped at that lower priority.
void startParallelLoop();

}  // namespace nuvra
