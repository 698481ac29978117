/*
 * Calls a function from a background thread whenever the mount table changes. The constructor
 * opens two descriptors and starts the thread, which sleeps in poll until the table changes or the
 * destructor writes to the eventfd. The table itself is read separately, by currentMountTable,
 * afresh on each call.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "MountTable.h"
#include "live/MountWatch.h"

namespace nuvra {

namespace {

// poll reports POLLPRI | POLLERR on /proc/self/mountinfo once per change of the mount table since the
// last poll, without reading it; an eventfd ends the wait.
class MountinfoWatch final : public MountTableWatch {
public:
    explicit MountinfoWatch(std::function<void()> changed) : changed_(std::move(changed)) {
        fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // If either descriptor could not be opened, no thread starts and changed_ is never called.
        if (fd_ >= 0 && wakeFd_ >= 0) thread_ = std::thread([this] { run(); });
    }

    ~MountinfoWatch() override {
        if (thread_.joinable()) {
            uint64_t one = 1;
            (void)!write(wakeFd_, &one, sizeof one);
            thread_.join();
        }
        // Closed only after the join, because run() polls both descriptors until it returns.
        if (fd_ >= 0) close(fd_);
        if (wakeFd_ >= 0) close(wakeFd_);
    }

private:
    void run() {
        pollfd fds[2] = {{fd_, POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested first, so a stop that arrives together with a change ends the thread without
            // another call.
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLPRI | POLLERR)) changed_();
        }
    }

    std::function<void()> changed_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<MountTableWatch> watchMountTable(std::function<void()> changed) {
    return std::make_unique<MountinfoWatch>(std::move(changed));
}

std::vector<MountEntry> currentMountTable() { return readMountTable(); }

}  // namespace nuvra
