/*
 * Replaces the global operator new and delete with versions built on malloc and free, and counts a
 * thread's allocations while a counter lives. Each form of new passes through one of two helpers
 * that do the counting, and the throwing forms turn a null result into bad_alloc. The count is
 * held per thread and not in the object, so counters on one thread must not be nested: the inner
 * one would reset the count and stop it early.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

// Constant initial values need no code at run time, so operator new can read these even before
// main starts.
thread_local bool tCounting = false;
thread_local int64_t tCount = 0;

void* allocate(std::size_t size) {
    if (tCounting) ++tCount;
    // malloc(0) may return null, which orThrow would take for a failure.
    if (size == 0) size = 1;
    return std::malloc(size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (tCounting) ++tCount;
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
    // 128. A size of 0 stays 0 here and is raised to one full alignment below.
    std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void* orThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace nuvra::test {

AllocationCounter::AllocationCounter() {
    tCount = 0;
    tCounting = true;
}

AllocationCounter::~AllocationCounter() { tCounting = false; }

// Reads the calling thread's count, so it has to be called on the thread that made the counter.
int64_t AllocationCounter::count() const { return tCount; }

}  // namespace nuvra::test

// Every form is replaced, deletes included, so that allocation and release always pair malloc with free
// (AddressSanitizer reports a mix of its own operator new with free).
void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t al) { return orThrow(allocateAligned(size, al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return orThrow(allocateAligned(size, al)); }
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return allocateAligned(size, al);
}
// Memory from aligned_alloc is released with free as well, so the aligned forms below need no path
// of their own.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
