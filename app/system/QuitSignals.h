#pragma once

#include <functional>

namespace nuvra::app {

// SIGTERM, SIGINT and SIGHUP end the application through its event loop, so the hot key is released and
// the index saved as when the user chose Quit. A signal handler may do almost nothing, so it only
// writes a byte to a pipe that the main thread watches; `quit` then runs there. A second signal
// while quitting ends the process at once, as the default would.
void routeQuitSignals(std::function<void()> quit);

}  // namespace nuvra::app
