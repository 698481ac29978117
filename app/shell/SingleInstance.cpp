#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/InstanceChannel.h"
#include "shell/LocalSocket.h"
#include "system/AppLog.h"

namespace nuvra::app {

namespace {

constexpr const char* socketName = "nuvra.socket";
// In the home, when there is no runtime folder to use.
constexpr const char* homeFolderName = ".nuvra-runtime";

// `name` in `folder`, whether or not the folder's name ends with a slash (HOME is "/" in some containers).
std::string join(std::string folder, const std::string& name) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder + "/" + name;
}

// A real folder (not a link) of this user's, closed to others: no one else can put a socket in it.
bool privateFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

// Makes `folder` when it is missing, for this user alone; whether it is then private. One that was there
// already and is not is left as it is: whoever could write in it may have put a socket of theirs there.
bool madePrivate(const std::string& folder) {
    mkdir(folder.c_str(), 0700);  // fails harmlessly when it exists; the check decides
    return privateFolder(folder);
}

// A folder of this user's in which no one else may write, so no one else can make, rename or replace a
// folder in it. (A group-writable home is refused too, even where the group is the user's own.)
bool ownedAndClosed(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 022) == 0;
}

// $HOME when it passes ownedAndClosed(), else empty. (It may name another user's home: sudo keeps it.)
std::string ownHome() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' && ownedAndClosed(home) ? std::string(home) : std::string();
}

struct Location {
    std::string path;    // empty: none to be had
    std::string reason;  // why it is not in the runtime folder
};

Location locate() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && privateFolder(runtime)) return {join(runtime, socketName), {}};
    std::string reason = !runtime || runtime[0] == '\0' ? "XDG_RUNTIME_DIR is not set"
                         : runtime[0] != '/'            ? "XDG_RUNTIME_DIR is not an absolute path"
                                             : "XDG_RUNTIME_DIR is not a folder of this user's closed to others";
    if (const std::string home = ownHome(); !home.empty()) {
        const std::string folder = join(home, homeFolderName);
        if (madePrivate(folder)) return {join(folder, socketName), reason};
        reason += "; " + folder + " is not a private folder of this user's";
    } else {
        reason += "; HOME is not a folder of this user's that only they may write in";
    }
    // The old fallback, where another user may have made the folder first: then there is no channel.
    const std::string folder = QDir::tempPath().toStdString() + "/nuvra-" + std::to_string(geteuid());
    if (madePrivate(folder)) return {join(folder, socketName), reason};
    return {{}, reason + "; " + folder + " is not a private folder of this user's"};
}

// Serialises the claim between instances started at the same moment: without it two of them could
// each find the socket stale, and the second would delete the first one's fresh socket.
class ClaimLock {
public:
    explicit ClaimLock(const std::string& socketPath) {
        const std::string path = socketPath + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~ClaimLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }

private:
    int fd_ = -1;
};

}  // namespace

SingleInstance::SingleInstance(std::string socketPath) {
    if (!socketPath.empty()) {
        socketPath_ = std::move(socketPath);
        return;
    }
    Location location = locate();
    socketPath_ = std::move(location.path);
    fallbackReason_ = std::move(location.reason);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return channel_ && channel_->listening(); }

std::string SingleInstance::defaultSocketPath() { return locate().path; }

bool SingleInstance::sendShow(const std::string& socketPath, int timeoutMs) {
    if (socketPath.empty()) return false;
    const int fd = LocalSocket::connectTo(socketPath, timeoutMs);
    if (fd < 0) return false;
    static constexpr char line[] = "show\n";
    const bool sent = send(fd, line, sizeof line - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof line - 1);
    close(fd);
    return sent;
}

bool SingleInstance::sendShowEarly(const std::string& socketPath) { return sendShow(socketPath); }

SingleInstance::Role SingleInstance::claim() {
    if (socketPath_.empty()) {
        AppLog::note("no single-instance channel (" + fallbackReason_ + "); running without one");
        return Role::primary;
    }
    ClaimLock lock(socketPath_);
    if (sendShow(socketPath_)) return Role::secondary;

    auto channel = std::make_unique<InstanceChannel>(socketPath_);
    int error = channel->listen();
    if (error == EADDRINUSE) {
        if (sendShow(socketPath_)) return Role::secondary;
        // Nothing answers: a crashed instance left its socket. Anything else there is not ours to remove.
        struct stat info {};
        if (lstat(socketPath_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(socketPath_.c_str());
        error = channel->listen();
    }
    if (error != 0) {
        AppLog::note("cannot listen on " + socketPath_ + ": " + std::strerror(error) +
                     "; running without a single-instance channel");
        return Role::primary;
    }
    channel->onLine = [this](const std::string& line) {
        if (line == "show" && onShow) onShow();
    };
    channel_ = std::move(channel);
    AppLog::note("single-instance channel at " + socketPath_ +
                 (fallbackReason_.empty() ? std::string() : " (" + fallbackReason_ + ")"));
    return Role::primary;
}

}  // namespace nuvra::app
