#pragma once

#include <cstdint>
#include <cstdlib>

#include "Fatal.h"

namespace nuvra {

// The store's columns are plain C heap blocks so that growth can be a realloc in place and the
// kernels can scan them as raw arrays. Every block has at least one slot, even when logically empty.
template <typename T>
T* allocateBlock(int64_t slots) {
    size_t n = slots < 1 ? 1 : static_cast<size_t>(slots);
    void* block = std::malloc(n * sizeof(T));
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

}  // namespace nuvra
