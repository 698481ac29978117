#include "SessionBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "FirstLine.h"

extern char** environ;

namespace nuvra::test {

SessionBus* SessionBus::shared() {
    static const std::unique_ptr<SessionBus> bus = std::make_unique<SessionBus>();
    return bus->running() ? bus.get() : nullptr;
}

SessionBus::SessionBus() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        whyNot_ = "no pipe";
        return;
    }
    // The writing end must survive exec in the daemon; the dup clears close-on-exec.
    const int writer = fcntl(fds[1], F_DUPFD, 10);
    close(fds[1]);
    std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=" + std::to_string(writer)};
    std::vector<char*> args;
    for (std::string& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);
    // Its output must not hold the test's open: after a crash the daemon outlives the test, and ctest
    // would wait for it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(writer);
    if (failed) {
        pid_ = -1;
        close(fds[0]);
        whyNot_ = "dbus-daemon did not start";
        return;
    }
    // The daemon prints its address once it accepts connections.
    address_ = readFirstLine(fds[0]);
    if (address_.empty()) {
        whyNot_ = "dbus-daemon reported no address";
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (previous_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace nuvra::test
