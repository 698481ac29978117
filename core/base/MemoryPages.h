#pragma once

#include <cstddef>
#include <memory>

namespace nuvra {

// Page-level memory services of the operating system; platform/ implements them.

// Advice that the whole pages in [address, address + bytes) are worth backing with transparent huge
// pages. `address` is huge-page aligned. Advice only: where the system has none, nothing changes.
void adviseHugePageRange(void* address, size_t bytes);

// The first `length` bytes of the open file `fd` as a private, writable copy-on-write mapping whose
// pages are already present: a write copies its page and never reaches the file. Null when the file
// cannot be mapped. The mapping stays valid after `fd` is closed; releasing the pointer unmaps it.
std::shared_ptr<void> mapFilePrivatePopulated(int fd, size_t length);

// Gives back the whole pages in [address, address + bytes) of a mapping made by
// mapFilePrivatePopulated that nothing has written: a later read maps the file's page again, with the
// same bytes, so readers are unaffected. Advice only: where the system has none, nothing changes.
void releaseMappedFilePages(void* address, size_t bytes);

// Private anonymous memory of `bytes` (a multiple of the page size), reading as zeros and backed only
// where it is written; null when the system refuses. Unlike the C heap, every byte given back with
// unmapAnonymousPages or discardAnonymousPages leaves the process at once, whatever the allocator's
// thresholds: what a build frees while it fills the store must not linger as resident memory.
void* mapAnonymousPages(size_t bytes);
void unmapAnonymousPages(void* address, size_t bytes);
// Gives back the whole pages in [address, address + bytes) of such memory; they read as zeros again.
void discardAnonymousPages(void* address, size_t bytes);

}  // namespace nuvra
