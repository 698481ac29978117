#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace nuvra::test {

// A private D-Bus session bus for one test: a dbus-daemon of its own, made the process's session bus
// through DBUS_SESSION_BUS_ADDRESS (which Qt reads on its first use of the session bus, so create this
// before anything touches the bus). Stopped by its process id; the old address comes back.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& whyNot() const { return whyNot_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string whyNot_;
    std::optional<std::string> previous_;
};

}  // namespace nuvra::test
