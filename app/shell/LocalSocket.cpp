#include "shell/LocalSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace nuvra::app::LocalSocket {

namespace {

// The address of `path`, holding its folder open while the address is in use when the path is too long.
class Address {
public:
    explicit Address(const std::string& path) {
        address_.sun_family = AF_UNIX;
        if (path.size() < sizeof address_.sun_path) {
            set(path);
            return;
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash + 1 == path.size()) {
            errno = ENAMETOOLONG;
            return;
        }
        folder_ = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder_ < 0) return;
        const std::string viaFolder = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
        if (viaFolder.size() >= sizeof address_.sun_path) {
            errno = ENAMETOOLONG;
            return;
        }
        set(viaFolder);
    }
    ~Address() {
        const int saved = errno;
        if (folder_ >= 0) close(folder_);
        errno = saved;
    }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;

    bool valid() const { return valid_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    void set(const std::string& name) {
        name.copy(address_.sun_path, name.size());
        valid_ = true;
    }

    sockaddr_un address_{};
    int folder_ = -1;
    bool valid_ = false;
};

// Closes `fd` and answers -1, keeping the errno of the failure that led here.
int failed(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

}  // namespace

int connectTo(const std::string& path, int timeoutMs) {
    const Address address(path);
    if (!address.valid()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A Unix connect waits for room in the listener's backlog for as long as the send timeout allows.
    const timeval wait{.tv_sec = timeoutMs / 1000, .tv_usec = (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (connect(fd, address.get(), address.size()) != 0) return failed(fd);
    return fd;
}

int listenAt(const std::string& path, int backlog) {
    const Address address(path);
    if (!address.valid()) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, address.get(), address.size()) != 0 || listen(fd, backlog) != 0) return failed(fd);
    return fd;
}

bool peerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace nuvra::app::LocalSocket
