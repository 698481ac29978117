#include "system/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

namespace nuvra::app {

namespace {

int writeEnd = -1;
constexpr int routed[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

void routeQuitSignals(std::function<void()> quit) {
    int fds[2];
    if (writeEnd >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    writeEnd = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[0], quit = std::move(quit)] {
        unsigned char bytes[16];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        for (int number : routed) signal(number, SIG_DFL);
        quit();
    });
    // A handler, not a blocked mask read through signalfd: programs the panel launches inherit the mask
    // but not the handler, and must still stop when asked to.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : routed) sigaction(number, &action, nullptr);
}

}  // namespace nuvra::app
