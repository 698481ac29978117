#include <sys/mman.h>

#include "base/MemoryPages.h"

namespace nuvra {

void adviseHugePageRange(void* address, size_t bytes) {
    if (bytes > 0) ::madvise(address, bytes, MADV_HUGEPAGE);
}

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
