#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <cstdlib>

#include "shell/AppLog.h"

namespace nuvra::app {

namespace {

// A request is one short line; anything longer is not ours.
constexpr qint64 maxLineBytes = 64;

bool privateFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool sameUser(qintptr descriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == geteuid();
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

SingleInstance::SingleInstance(std::string socketPath)
    : socketPath_(socketPath.empty() ? defaultSocketPath() : std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listening() const { return server_ && server_->isListening(); }

std::string SingleInstance::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && privateFolder(runtime)) return std::string(runtime) + "/nuvra.socket";
    const std::string folder = QDir::tempPath().toStdString() + "/nuvra-" + std::to_string(geteuid());
    mkdir(folder.c_str(), 0700);  // fails harmlessly when it exists; the check below decides
    return privateFolder(folder) ? folder + "/nuvra.socket" : std::string();
}

bool SingleInstance::sendShow(const std::string& socketPath, int timeoutMs) {
    if (socketPath.empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath));
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write("show\n");
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return written;
}

bool SingleInstance::sendShowEarly(const std::string& socketPath) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        static constexpr char line[] = "show\n";
        sent = send(fd, line, sizeof line - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof line - 1);
    }
    close(fd);
    return sent;
}

SingleInstance::Role SingleInstance::claim() {
    if (socketPath_.empty()) {
        AppLog::note("no private runtime folder for the single-instance socket; running without one");
        return Role::primary;
    }
    ClaimLock lock(socketPath_);
    if (sendShow(socketPath_)) return Role::secondary;

    const QString name = QString::fromStdString(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    // No UserAccessOption: with it Qt removes an existing socket before binding, so a second listen()
    // would silently take the name from a live instance.
    bool ok = server_->listen(name);
    if (!ok && server_->serverError() == QAbstractSocket::AddressInUseError) {
        if (sendShow(socketPath_)) {
            server_.reset();
            return Role::secondary;
        }
        QLocalServer::removeServer(name);  // nothing answers: a crashed instance left it
        ok = server_->listen(name);
    }
    if (!ok) {
        AppLog::note("cannot listen on " + socketPath_ + ": " + server_->errorString().toStdString());
        server_.reset();
        return Role::primary;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] { accept(); });
    return Role::primary;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        auto read = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxLineBytes) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(maxLineBytes + 1).trimmed();
            socket->disconnectFromServer();
            if (line == "show" && onShow) onShow();
        };
        QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
        if (socket->bytesAvailable() > 0) read();
    }
}

}  // namespace nuvra::app
