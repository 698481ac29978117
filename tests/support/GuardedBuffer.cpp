/*
 * Maps whole pages between two inaccessible ones and lays the data against one edge of them. The
 * sizing constructor makes the mapping, and the copying one delegates to it. place() stays within
 * those pages and only moves data_, so a new case overwrites bytes of the last.
 */
#include "GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace nuvra::test {

GuardedBuffer::GuardedBuffer(size_t sizeBytes, Edge edge) : edge_(edge), size_(sizeBytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 5000 bytes take 2 pages and the mapping 4; zero bytes leave
    // just the guards.
    const size_t dataPages = (sizeBytes + page - 1) / page;
    // One guard page on each side of the accessible pages.
    mappingBytes_ = (dataPages + 2) * page;
    void* mapping = mmap(nullptr, mappingBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    mapping_ = static_cast<char*>(mapping);
    char* accessible = mapping_ + page;
    if (dataPages > 0 && mprotect(accessible, dataPages * page, PROT_READ | PROT_WRITE) != 0) {
        // Saved first because munmap may change errno; the destructor won't run after this throw,
        // so the mapping is released here.
        int error = errno;
        munmap(mapping_, mappingBytes_);
        throw std::system_error(error, std::generic_category(), "mprotect");
    }
    accessible_ = accessible;
    accessibleBytes_ = dataPages * page;
    data_ = edge == Edge::end ? accessible + accessibleBytes_ - sizeBytes : accessible;
}

char* GuardedBuffer::place(const void* bytes, size_t sizeBytes) {
    if (sizeBytes > accessibleBytes_) throw std::length_error("GuardedBuffer::place beyond the mapped pages");
    size_ = sizeBytes;
    data_ = edge_ == Edge::end ? accessible_ + accessibleBytes_ - sizeBytes : accessible_;
    if (sizeBytes > 0) std::memcpy(data_, bytes, sizeBytes);
    return data_;
}

GuardedBuffer::GuardedBuffer(const void* bytes, size_t sizeBytes, Edge edge) : GuardedBuffer(sizeBytes, edge) {
    if (sizeBytes > 0) std::memcpy(data_, bytes, sizeBytes);
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingBytes_); }

}  // namespace nuvra::test
