#include "shell/InstanceChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/LocalSocket.h"
#include "system/AppLog.h"

namespace nuvra::app {

namespace {

using std::chrono::milliseconds;

// Room for clients that connect while the event loop is busy elsewhere; past it a connect waits (ours at
// most a second, see SingleInstance::sendShow).
constexpr int backlogConnections = 64;
// Clients taken per wake-up, so that a flood of them cannot hold the event loop; the notifier fires again.
constexpr int acceptsPerWake = 64;
// Out of descriptors with none of the channel's own to let go: the clients wait in the backlog meanwhile.
constexpr int acceptAgainMs = 100;
constexpr int listenAgainMs = 1000;
// A failure that repeats with every client is logged this often at most.
constexpr auto logInterval = std::chrono::minutes(1);

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(space) + 1 - begin));
}

}  // namespace

InstanceChannel::InstanceChannel(std::string path)
    : path_(std::move(path)),
      context_(std::make_unique<QObject>()),
      deadline_(std::make_unique<QTimer>()),
      retry_(std::make_unique<QTimer>()) {
    deadline_->setSingleShot(true);
    retry_->setSingleShot(true);
    QObject::connect(deadline_.get(), &QTimer::timeout, context_.get(), [this] { expire(); });
    QObject::connect(retry_.get(), &QTimer::timeout, context_.get(), [this] {
        if (fd_ < 0)
            listenAgain();
        else if (listener_)
            listener_->setEnabled(true);
    });
}

InstanceChannel::~InstanceChannel() {
    while (!connections_.empty()) drop(connections_.begin());
    stopListening();
}

int InstanceChannel::listen() {
    if (fd_ >= 0) return 0;
    const int fd = LocalSocket::listenAt(path_, backlogConnections);
    if (fd < 0) return errno;
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
    fd_ = fd;
    listener_ = new QSocketNotifier(fd_, QSocketNotifier::Read, context_.get());
    QObject::connect(listener_, &QSocketNotifier::activated, context_.get(), [this] { acceptPending(); });
    return 0;
}

void InstanceChannel::stopListening() {
    if (listener_) {
        // Possibly inside its own signal: it goes when the event loop is back (or with context_).
        listener_->setEnabled(false);
        listener_->deleteLater();
        listener_ = nullptr;
    }
    if (fd_ < 0) return;
    // Another instance may have taken the name since (after finding this one unresponsive): its socket stays.
    struct stat info {};
    if (lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

void InstanceChannel::listenAgain() {
    stopListening();
    const int error = listen();
    if (error == 0) {
        AppLog::note("single-instance channel listening again at " + path_);
        return;
    }
    if (due(listenTroubleLoggedAt_))
        AppLog::note("single-instance channel: cannot listen again at " + path_ + ": " + std::strerror(error) +
                     "; trying again every second");
    retry_->start(listenAgainMs);
}

bool InstanceChannel::due(std::optional<Clock::time_point>& loggedAt) {
    const Clock::time_point now = Clock::now();
    if (loggedAt && now - *loggedAt < logInterval) return false;
    loggedAt = now;
    return true;
}

void InstanceChannel::acceptPending() {
    for (int taken = 0; taken < acceptsPerWake && fd_ >= 0; ++taken) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client >= 0)
            take(client);
        else if (!acceptFailed(errno))
            return;
    }
}

bool InstanceChannel::acceptFailed(int error) {
    switch (error) {
        case EAGAIN:  // no one else is waiting
            return false;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            // That one client is gone; others may be waiting.
            return true;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            if (due(acceptTroubleLoggedAt_))
                AppLog::note(std::string("single-instance channel: accept failed: ") + std::strerror(error) +
                             "; still listening at " + path_);
            if (!connections_.empty()) {
                // The client that has waited longest for its line gives its descriptor to the next one.
                drop(connections_.begin());
                return true;
            }
            listener_->setEnabled(false);
            retry_->start(acceptAgainMs);
            return false;
        default:
            // The listening socket itself is broken: a fresh one at the same path.
            AppLog::note(std::string("single-instance channel: accept failed: ") + std::strerror(error) +
                         "; listening again at " + path_);
            listenAgain();
            return false;
    }
}

void InstanceChannel::take(int client) {
    if (!LocalSocket::peerIsThisUser(client)) {
        ::close(client);
        return;
    }
    Connection connection{
        .fd = client, .deadline = Clock::now() + milliseconds(lineTimeoutMs), .notifier = nullptr, .received = {}};
    if (read(connection)) {
        ::close(client);
        return;
    }
    if (connections_.size() >= maxOpenConnections) {
        if (due(crowdLoggedAt_))
            AppLog::note("single-instance channel: " + std::to_string(maxOpenConnections) +
                         " clients wait for their line; closing the oldest");
        drop(connections_.begin());
    }
    auto* notifier = new QSocketNotifier(client, QSocketNotifier::Read, context_.get());
    connection.notifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, context_.get(), [this, notifier] { readable(notifier); });
    connections_.push_back(std::move(connection));
    if (!deadline_->isActive()) armDeadline();
}

bool InstanceChannel::read(Connection& connection) {
    char buffer[maxLineBytes + 1];
    for (;;) {
        // At most one byte more than a line may have, to tell a line that is too long.
        const ssize_t n = recv(connection.fd, buffer, maxLineBytes + 1 - connection.received.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != EAGAIN;
        if (n == 0) return true;  // it ended without a whole line
        connection.received.append(buffer, static_cast<size_t>(n));
        const size_t end = connection.received.find('\n');
        if (end != std::string::npos) {
            deliver(connection.received.substr(0, end));
            return true;
        }
        if (connection.received.size() > maxLineBytes) return true;
    }
}

void InstanceChannel::readable(QSocketNotifier* notifier) {
    const auto connection = std::find_if(connections_.begin(), connections_.end(),
                                         [notifier](const Connection& c) { return c.notifier == notifier; });
    if (connection != connections_.end() && read(*connection)) drop(connection);
}

void InstanceChannel::drop(Connections::iterator connection) {
    // Possibly inside its own signal: it goes when the event loop is back (or with context_).
    connection->notifier->setEnabled(false);
    connection->notifier->deleteLater();
    ::close(connection->fd);
    connections_.erase(connection);
}

void InstanceChannel::expire() {
    const Clock::time_point now = Clock::now();
    while (!connections_.empty() && connections_.front().deadline <= now) drop(connections_.begin());
    armDeadline();
}

void InstanceChannel::armDeadline() {
    if (connections_.empty()) {
        deadline_->stop();
        return;
    }
    const auto wait = std::chrono::ceil<milliseconds>(connections_.front().deadline - Clock::now()).count();
    deadline_->start(static_cast<int>(std::max<decltype(wait)>(wait, 0)));
}

void InstanceChannel::deliver(const std::string& received) {
    // Queued, so that what the line sets off (a panel shown) never runs inside the channel's bookkeeping.
    QMetaObject::invokeMethod(
        context_.get(),
        [this, line = trimmed(received)] {
            if (onLine) onLine(line);
        },
        Qt::QueuedConnection);
}

}  // namespace nuvra::app
