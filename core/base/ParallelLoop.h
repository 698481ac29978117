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

}  // namespace nuvra
