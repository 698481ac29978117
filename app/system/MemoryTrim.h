#pragma once

#include <memory>

class QTimer;

namespace nuvra::app {

// Hands the pages the allocator keeps after large frees back to the system, a moment after the work
// that freed them. Loading or scanning the index leaves tens of megabytes of freed buffers in malloc's
// arenas, and so does a broad search; a tray application that lives for days should not carry them.
// Requests within the delay fold into one trim, which runs on a pool thread so the window never waits.
//
// Between trims malloc keeps what is freed. By default it returns every large block at once, so each
// keystroke's search faulted its few megabytes of buffers in afresh: on "a" at 1,000,000 entries about
// 1,200 page faults, half the search's time. Creating a trimmer switches that off for the process.
class MemoryTrim {
public:
    explicit MemoryTrim(int delayMs = 1500);
    ~MemoryTrim();
    MemoryTrim(const MemoryTrim&) = delete;
    MemoryTrim& operator=(const MemoryTrim&) = delete;

    void soon();

private:
    std::unique_ptr<QTimer> timer_;
};

}  // namespace nuvra::app
