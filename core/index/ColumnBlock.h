#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/Fatal.h"
#include "base/MemoryPages.h"

namespace nuvra {

inline constexpr size_t hugePageBytes = size_t{2} << 20;

// A new column's capacity for `size` elements: a quarter to spare, so that insertions do not regrow it
// at once, within what 32-bit offsets address.
inline int64_t withQuarterSpare(int64_t size) { return std::min<int64_t>(size + size / 4, int64_t{0xFFFFFFFF}); }

// The store's columns are plain C heap blocks so that growth can be a realloc in place and the
// kernels can scan them as raw arrays. Every block has at least one slot, even when logically empty.
// Blocks of a huge page or more start on a huge-page boundary, so that adviseHugePages covers them
// from their first byte; the alignment costs address space only.
template <typename T>
T* allocateBlock(int64_t slots) {
    size_t n = slots < 1 ? 1 : static_cast<size_t>(slots);
    void* block = nullptr;
    if (n * sizeof(T) >= hugePageBytes) {
        if (::posix_memalign(&block, hugePageBytes, n * sizeof(T)) != 0) block = nullptr;
    } else {
        block = std::malloc(n * sizeof(T));
    }
    if (!block) fatal("out of memory allocating an index column");
    return static_cast<T*>(block);
}

template <typename T>
T* zeroedBlock(int64_t slots) {
    size_t n = slots < 1 ? 1 : static_cast<size_t>(slots);
    void* block = std::calloc(n, sizeof(T));
    if (!block) fatal("out of memory allocating an index column");
    return static_cast<T*>(block);
}

template <typename T>
T* growBlock(T* block, int64_t slots) {
    size_t n = slots < 1 ? 1 : static_cast<size_t>(slots);
    void* grown = std::realloc(block, n * sizeof(T));
    if (!grown) fatal("out of memory growing an index column");
    return static_cast<T*>(grown);
}

inline void freeBlock(void* block) { std::free(block); }

// Asks for transparent huge pages over the part of a block (of `capacity` bytes) that is about to be
// filled with `filled` bytes. On this kind of machine a 4 KiB page costs dearly twice: faulting it in
// costs more than copying it, and walking columns through 4 KiB mappings misses the TLB so often that a
// copy runs at a fraction of its speed. The last huge page may reach past the filled part (at most
// 2 MiB more resident per column); the rest of the spare capacity stays address space until used.
// Advice only: without huge pages nothing changes.
inline void adviseHugePages(const void* block, size_t filled, size_t capacity) {
    constexpr uintptr_t huge = hugePageBytes;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const uintptr_t last = std::min((start + filled + huge - 1) & ~(huge - 1), (start + capacity) & ~(huge - 1));
    if (last > first) adviseHugePageRange(reinterpret_cast<void*>(first), last - first);
}

}  // namespace nuvra
