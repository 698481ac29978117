#pragma once

#include <cstdint>

namespace nuvra::test {

// Counts operator new calls made by the current thread while an instance lives. The core_tests program
// replaces the global operator new for this; outside a counting scope the replacement costs one
// thread-local test per allocation.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    int64_t count() const;
};

}  // namespace nuvra::test
