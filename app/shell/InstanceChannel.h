#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

class QObject;
class QSocketNotifier;
class QTimer;

namespace nuvra::app {

// The listening end of the single-instance channel: a Unix stream socket at a path, each of whose clients
// writes one short line. It stays within fixed bounds whatever its clients do, so that no local process can
// use up the application's descriptors and end the channel (1,100 connections that never wrote did, when
// Qt's server closed itself and removed the socket at the first failed accept):
// - a client that has not written its whole line `lineTimeoutMs` after it was accepted is closed;
// - at most `maxOpenConnections` wait for their line; a new client closes the one that waited longest;
// - a failed accept never ends listening: it is logged, and the channel closes its oldest client, waits,
//   or listens again, as the failure calls for.
// Only clients running as this process's user are heard; the others are closed at once.
class InstanceChannel {
public:
    // Ours write their line right after connecting (SingleInstance::sendShow), so it is nearly always
    // there at the accept already; this is for a client that is slow to be scheduled.
    static constexpr int lineTimeoutMs = 2000;
    static constexpr size_t maxOpenConnections = 8;
    // A line is short; anything longer is not ours.
    static constexpr size_t maxLineBytes = 64;

    explicit InstanceChannel(std::string path);
    // Stops listening, and removes the socket file when it is still the one bound here.
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Binds and listens at the path: 0, or the errno of the failure (EADDRINUSE when something is there).
    int listen();
    bool listening() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    size_t openConnections() const { return connections_.size(); }

    // A line from a client, its end and surrounding white space taken off; called from the event loop.
    std::function<void(const std::string&)> onLine;

private:
    using Clock = std::chrono::steady_clock;
    struct Connection {
        int fd = -1;
        Clock::time_point deadline;
        QSocketNotifier* notifier = nullptr;  // a child of context_
        std::string received;
    };
    using Connections = std::list<Connection>;  // oldest first, so also by deadline

    void acceptPending();
    // Answers whether to go on accepting now.
    bool acceptFailed(int error);
    void take(int client);
    // Reads what the client has written; true when it is done with (a whole line, an end, too much).
    bool read(Connection& connection);
    void readable(QSocketNotifier* notifier);
    void drop(Connections::iterator connection);
    void expire();
    void armDeadline();
    void stopListening();
    void listenAgain();
    void deliver(const std::string& received);
    // Whether a line of a kind last logged at `loggedAt` may be logged now; if so it counts as logged.
    static bool due(std::optional<Clock::time_point>& loggedAt);

    std::string path_;
    int fd_ = -1;
    // The socket file bound here, so that only it is ever removed.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    Connections connections_;
    // The parent of the notifiers, and the context of every call queued to the event loop.
    std::unique_ptr<QObject> context_;
    QSocketNotifier* listener_ = nullptr;
    std::unique_ptr<QTimer> deadline_;
    std::unique_ptr<QTimer> retry_;
    // Failures that come with every client of a flood are logged now and then, not each time.
    std::optional<Clock::time_point> acceptTroubleLoggedAt_, listenTroubleLoggedAt_, crowdLoggedAt_;
};

}  // namespace nuvra::app
