/*
 * Runs a thread that polls the event descriptor together with an eventfd and passes on what it
 * reads, until a write to the eventfd ends the loop.
 */
#include "EventReaderThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace nuvra {

bool EventReaderThread::start(int fd, BytesHandler onBytes) {
    stop();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    onBytes_ = std::move(onBytes);
    thread_ = std::thread([this, fd] { run(fd); });
    return true;
}

void EventReaderThread::stop() {
    if (thread_.joinable()) {
        // Nothing reads this count back, so the eventfd stays readable and a thread busy with
        // events still sees it at its next poll.
        uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    // Closed only after the join, since the thread polls this descriptor until it exits.
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
    onBytes_ = nullptr;
}

void EventReaderThread::run(int fd) {
    alignas(std::max_align_t) char buffer[64 * 1024];
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        for (;;) {
            ssize_t length = read(fd, buffer, sizeof buffer);
            if (length <= 0) break;
            onBytes_(buffer, static_cast<size_t>(length));
        }
    }
}

}  // namespace nuvra
