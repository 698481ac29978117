/*
 * Gathers a child's output in chunks until a newline, end of file, an error or silence ends the
 * wait.
 */
#include "FirstLine.h"

#include <poll.h>
#include <unistd.h>

namespace nuvra::test {

std::string readFirstLine(int fd, int timeoutMs) {
    std::string text;
    pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
    // The timeout restarts with each poll, so it bounds each silence, not the total wait.
    while (poll(&readable, 1, timeoutMs) == 1) {
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.find('\n') != std::string::npos) break;
    }
    close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace nuvra::test
