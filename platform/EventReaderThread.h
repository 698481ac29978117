#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace nuvra {

// The thread an event source reads its kernel descriptor on: it waits until the descriptor is
// readable, drains it in 64 KiB reads handed to `onBytes`, and wakes for `stop` through an eventfd, so
// stopping never waits for the next event. Each read starts at an address aligned for any record.
class EventReaderThread {
public:
    using BytesHandler = std::function<void(const char* bytes, size_t length)>;

    EventReaderThread() = default;
    EventReaderThread(const EventReaderThread&) = delete;
    EventReaderThread& operator=(const EventReaderThread&) = delete;
    ~EventReaderThread() { stop(); }

    // `fd` must be non-blocking and stay open until `stop` returns. False when no eventfd was to be had.
    bool start(int fd, BytesHandler onBytes);
    // Idempotent; returns once the thread is gone, never during a call of `onBytes`.
    void stop();

private:
    void run(int fd);

    int wakeFd_ = -1;
    BytesHandler onBytes_;
    std::thread thread_;
};

}  // namespace nuvra
