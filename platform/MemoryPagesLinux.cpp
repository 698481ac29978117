#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "base/MemoryPages.h"

namespace nuvra {

void adviseHugePageRange(void* address, size_t bytes) {
    if (bytes > 0) ::madvise(address, bytes, MADV_HUGEPAGE);
}

void releaseMappedFilePages(void* address, size_t bytes) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(address) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(address) + bytes) & ~(page - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

void* mapAnonymousPages(size_t bytes) {
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void unmapAnonymousPages(void* address, size_t bytes) {
    if (address) ::munmap(address, bytes);
}

void discardAnonymousPages(void* address, size_t bytes) { releaseMappedFilePages(address, bytes); }

std::shared_ptr<void> mapFilePrivatePopulated(int fd, size_t length) {
    // MAP_POPULATE maps the cached pages with one call instead of one fault each; populating a
    // writable private mapping would copy every page, so it is made writable only afterwards.
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED) return nullptr;
    if (::mprotect(mapped, length, PROT_READ | PROT_WRITE) != 0) {
        ::munmap(mapped, length);
        return nullptr;
    }
    return std::shared_ptr<void>(mapped, [length](void* pages) { ::munmap(pages, length); });
}

}  // namespace nuvra
