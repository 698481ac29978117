#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BusMessage.h"

namespace nuvra::cli {

// The Unix sockets named by a D-Bus address list ("unix:path=…;unix:abstract=…", values %-escaped), in
// order, an abstract one with its leading nul. Other transports are left out: the session bus of a
// desktop is a local socket, and a search that cannot reach it loads the file instead.
std::vector<std::string> busSocketPaths(std::string_view addresses);

// One short-lived connection to the session bus, for one method call and its reply. Written for
// nuvra-cli instead of libdbus, whose library and the seven it brings cost a one-shot search more time
// to load than the whole exchange with the application takes. Authentication and Hello go out in one
// write, as sd-bus sends them; the call follows once the bus has agreed to pass descriptors.
class BusConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connected, authenticated by the process's user id, with descriptor passing agreed and Hello sent;
    // absent when the bus cannot be reached or refuses.
    static std::optional<BusConnection> open(std::string_view addresses, Deadline deadline);
    BusConnection(BusConnection&& other) noexcept;
    BusConnection& operator=(BusConnection&&) = delete;
    ~BusConnection();

    // Sends a method call with `fd` attached (none when negative); its serial, or 0 when the send failed.
    uint32_t call(const BusCall& call, std::string_view body, int fd);
    // The reply or error answering `serial`, whole; other messages are passed over.
    std::optional<std::string> reply(uint32_t serial, Deadline deadline);

private:
    explicit BusConnection(int socket) : socket_(socket) {}
    bool sendAll(std::string_view data, int fd);
    // Reads what is there into `buffer_`, waiting until `deadline`; descriptors received are closed.
    bool receive(Deadline deadline);
    bool readLine(std::string& line, Deadline deadline);

    int socket_;
    uint32_t serial_ = 1;
    std::string buffer_;
};

}  // namespace nuvra::cli
