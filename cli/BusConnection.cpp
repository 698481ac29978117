/*
 * A small D-Bus client over a Unix stream socket. `open` tries the sockets named in a bus address
 * in turn, authenticates on the first that accepts, and sends Hello along with the handshake.
 * `call` then writes one message, with a descriptor if given, and `reply` waits for the answer
 * bearing its serial. `readLine` and `reply` both draw on `buffer_`, which `receive` fills, so
 * bytes that arrive beyond the handshake lines are kept for the message parser.
 */
#include "BusConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace nuvra::cli {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes the percent escapes of a bus address: "%2f" gives 2 * 16 + 15 = 47, a slash. A cut-off or
// non-hex escape makes the whole value absent.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    for (size_t k = 0; k < value.size(); ++k) {
        if (value[k] != '%') {
            out.push_back(value[k]);
            continue;
        }
        if (k + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[k + 1]), low = hexDigit(value[k + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        k += 2;
    }
    return out;
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name as long as the field is refused too, so a path keeps room for its final nul, which
    // the zeroed struct supplies.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // An abstract name's length is exactly its bytes; a path's includes its nul.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '\0' ? 0 : 1));
    int result;
    do result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Time left in the form poll takes. A passed deadline gives 0, never a negative number, which poll
// would read as no time limit; the upper cap keeps the value inside an int.
int remainingMs(BusConnection::Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

}  // namespace

// Lists the Unix sockets in an address list, in the list's order, skipping other transports:
// "tcp:host=a;unix:path=/x,guid=1" gives just "/x". An abstract name gets a leading nul, by which
// `connectTo` tells it from a path.
std::vector<std::string> busSocketPaths(std::string_view addresses) {
    std::vector<std::string> paths;
    while (!addresses.empty()) {
        const size_t end = addresses.find(';');
        std::string_view address = addresses.substr(0, end);
        addresses = end == std::string_view::npos ? std::string_view() : addresses.substr(end + 1);
        if (!address.starts_with("unix:")) continue;
        address.remove_prefix(5);
        std::optional<std::string> socket;
        while (!address.empty()) {
            const size_t comma = address.find(',');
            const std::string_view pair = address.substr(0, comma);
            address = comma == std::string_view::npos ? std::string_view() : address.substr(comma + 1);
            const size_t equals = pair.find('=');
            if (equals == std::string_view::npos) continue;
            const std::string_view key = pair.substr(0, equals);
            std::optional<std::string> value = unescaped(pair.substr(equals + 1));
            if (!value || value->empty()) continue;
            if (key == "path") socket = std::move(value);
            if (key == "abstract") socket = '\0' + *value;
        }
        if (socket) paths.push_back(std::move(*socket));
    }
    return paths;
}

// Returns the first connection whose handshake succeeds by the deadline, which is shared by all
// the addresses. A `continue` after `connection` exists closes its socket through the destructor.
std::optional<BusConnection> BusConnection::open(std::string_view addresses, Deadline deadline) {
    for (const std::string& path : busSocketPaths(addresses)) {
        const int fd = connectTo(path);
        if (fd < 0) continue;
        BusConnection connection(fd);
        // EXTERNAL: the bus reads the peer's credentials from the socket and compares them with the
        // user id claimed, hex-encoded digits of its decimal form.
        std::string auth("\0AUTH EXTERNAL ", 15);
        // User id 1000 becomes "31303030", two hex digits for each decimal character.
        for (const char digit : std::to_string(::geteuid())) {
            static constexpr char hex[] = "0123456789abcdef";
            auth.push_back(hex[static_cast<unsigned char>(digit) >> 4]);
            auth.push_back(hex[digit & 0xf]);
        }
        // Everything up to Hello goes out in one write without waiting for the answers, which
        // saves round trips. The two answer lines are checked afterwards, and Hello's own reply is
        // left for `reply` to pass over.
        auth += "\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n";
        auth += methodCall(connection.serial_++, {.destination = "org.freedesktop.DBus",
                                                  .path = "/org/freedesktop/DBus",
                                                  .interface = "org.freedesktop.DBus",
                                                  .member = "Hello"},
                           {});
        std::string ok, agree;
        if (!connection.sendAll(auth, -1) || !connection.readLine(ok, deadline) || !ok.starts_with("OK ") ||
            !connection.readLine(agree, deadline) || agree != "AGREE_UNIX_FD")
            continue;
        return connection;
    }
    return std::nullopt;
}

// The moved-from object is left with -1, so its destructor does not close the socket the new one
// now owns.
BusConnection::BusConnection(BusConnection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), serial_(other.serial_), buffer_(std::move(other.buffer_)) {}

BusConnection::~BusConnection() {
    if (socket_ >= 0) ::close(socket_);
}

// Returns the serial to hand to `reply`, or 0 when sending failed. The descriptor stays the
// caller's to close.
uint32_t BusConnection::call(const BusCall& call, std::string_view body, int fd) {
    BusCall withFd = call;
    withFd.fds = fd >= 0 ? 1 : 0;
    const uint32_t serial = serial_++;
    return sendAll(methodCall(serial, withFd, body), fd) ? serial : 0;
}

// Takes whole messages off the front of `buffer_` and drops those that don't answer `serial`, such
// as signals. An error reply is returned like a normal one, so the caller must look at the type.
// Malformed data, a closed socket or a passed deadline gives absent.
std::optional<std::string> BusConnection::reply(uint32_t serial, Deadline deadline) {
    while (true) {
        // The fixed part of a D-Bus header is 16 bytes; with fewer, the message length can't be
        // worked out yet.
        while (buffer_.size() >= 16) {
            const std::optional<size_t> length = busMessageLength(buffer_);
            if (!length) return std::nullopt;
            if (buffer_.size() < *length) break;
            std::string message = buffer_.substr(0, *length);
            buffer_.erase(0, *length);
            const std::optional<BusHeader> header = readBusHeader(message);
            if (!header) return std::nullopt;
            if ((header->type == BusType::methodReturn || header->type == BusType::error) &&
                header->replySerial == serial)
                return message;
        }
        if (!receive(deadline)) return std::nullopt;
    }
}

// Writes all of `data`, however many sends it takes. The descriptor travels with the first bytes
// accepted and is then cleared from later sends, since attaching it again would pass the bus a
// second copy.
bool BusConnection::sendAll(std::string_view data, int fd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    bool fdPending = fd >= 0;
    while (!data.empty()) {
        iovec part{const_cast<char*>(data.data()), data.size()};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        if (fdPending) {
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            cmsghdr* rights = CMSG_FIRSTHDR(&header);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
        }
        // MSG_NOSIGNAL turns a closed peer into an ordinary failure instead of a SIGPIPE that
        // would end the process.
        const ssize_t sent = ::sendmsg(socket_, &header, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        fdPending = false;
        data.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Waits for input and appends one read of up to 4096 bytes to `buffer_`. False means timeout,
// error, end of stream, truncated control data or a buffer that has outgrown its limit.
bool BusConnection::receive(Deadline deadline) {
    pollfd ready{socket_, POLLIN, 0};
    int polled;
    // The time left is computed afresh after an interrupting signal, so signals can't stretch the
    // deadline.
    do polled = ::poll(&ready, 1, remainingMs(deadline));
    while (polled < 0 && errno == EINTR);
    if (polled <= 0) return false;
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(16 * sizeof(int))];
    iovec part{data, sizeof data};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got;
    do got = ::recvmsg(socket_, &header, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    // Nothing sent to nuvra-cli carries a descriptor it wants; one that came anyway is not kept open.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The control message's length includes its header; what remains, divided by the size of
        // an int, is the number of descriptors.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t k = 0; k < count; ++k) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + k * sizeof(int), sizeof received);
            ::close(received);
        }
    }
    if (got <= 0 || (header.msg_flags & MSG_CTRUNC)) return false;
    buffer_.append(data, static_cast<size_t>(got));
    return buffer_.size() <= 2 * maxBusMessage;
}

// Takes one line without its "\r\n" and leaves whatever follows in `buffer_`.
bool BusConnection::readLine(std::string& line, Deadline deadline) {
    while (true) {
        const size_t end = buffer_.find("\r\n");
        if (end != std::string::npos) {
            line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return true;
        }
        // The bus's answers to authentication are a few short lines.
        if (buffer_.size() > 4096 || !receive(deadline)) return false;
    }
}

}  // namespace nuvra::cli
