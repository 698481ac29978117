#pragma once

#include <string>

namespace nuvra::app::LocalSocket {

// Unix stream sockets named by a path, for the single-instance channel. A socket address holds 107 bytes
// of path; a longer one (a deep XDG_RUNTIME_DIR or home) is reached through its folder, opened and named as
// /proc/self/fd/N/NAME, for bind and connect alike.

// A connected socket to the listener at `path`, blocking, or -1 with errno set. When the listener's
// backlog is full the connect waits at most `timeoutMs`, and so does each send.
int connectTo(const std::string& path, int timeoutMs);

// A non-blocking socket listening at `path`, or -1 with errno set (EADDRINUSE when something is there).
int listenAt(const std::string& path, int backlog);

// Whether the process at the other end of a connected socket runs as this process's effective user.
bool peerIsThisUser(int fd);

}  // namespace nuvra::app::LocalSocket
