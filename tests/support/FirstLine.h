#pragma once

#include <string>

namespace nuvra::test {

// Reads what a child process writes to `fd` until its first line ends, the pipe closes or `timeoutMs`
// pass without output; closes `fd` and answers the text without its trailing newline and spaces. Servers
// started for a test (Xvfb, dbus-daemon) announce that they accept connections this way.
std::string readFirstLine(int fd, int timeoutMs = 10000);

}  // namespace nuvra::test
