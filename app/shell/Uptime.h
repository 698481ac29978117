#pragma once

#include <time.h>

namespace nuvra::app {

// Seconds on CLOCK_MONOTONIC: the log's elapsed times must not jump with the wall clock.
inline double uptimeSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace nuvra::app
