#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace nuvra::test {

// A private D-Bus session bus for a test process: a dbus-daemon of its own, made the process's session
// bus through DBUS_SESSION_BUS_ADDRESS. Qt reads that once, on its first use of the session bus, and keeps
// the connection (even a failed one) for the life of the process, so one bus serves the whole process.
// Stopped by its process id; the old address comes back.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The test process's bus, started at the first call: make it before QApplication, whose platform
    // may ask for the session bus at once. Null when dbus-daemon cannot start.
    static SessionBus* shared();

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
