// Counts the heap the program holds, for the most a search held at once. Included by exactly one
// source file of a program: it replaces the global operator new and delete.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace heap_peak {

inline std::atomic<int64_t> liveBytes{0};
inline std::atomic<int64_t> peakBytes{0};

inline void* counted(size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

inline void release(void* pointer) {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - 16;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    liveBytes.fetch_sub(static_cast<int64_t>(size));
    std::free(block);
}

// Starts a measurement: the peak counts from what is held now.
inline int64_t start() {
    const int64_t now = liveBytes.load();
    peakBytes.store(now);
    return now;
}

// The most held above `base` since start().
inline int64_t peakAbove(int64_t base) { return peakBytes.load() - base; }

}  // namespace heap_peak

void* operator new(size_t size) { return heap_peak::counted(size); }
void* operator new[](size_t size) { return heap_peak::counted(size); }
void operator delete(void* p) noexcept { heap_peak::release(p); }
void operator delete[](void* p) noexcept { heap_peak::release(p); }
void operator delete(void* p, size_t) noexcept { heap_peak::release(p); }
void operator delete[](void* p, size_t) noexcept { heap_peak::release(p); }
