#pragma once

#include <cstdint>

class QWidget;

namespace nuvra::app {

// Gives a just-shown window the keyboard focus under X11 although another application is active, as
// a panel summoned by a global hot key must. Qt's own activation carries the time of the last event Qt
// saw, which is older than the other application's focus change, so the server (or the window manager's
// focus-stealing prevention) ignores it.
namespace X11Focus {

// With a window manager: a _NET_ACTIVE_WINDOW request marked as coming from a pager (a direct user
// request) with `userTime`, or the current time when 0. Without one: XSetInputFocus at `userTime`
// (the current server time when 0). Nothing happens off X11. True when a request was sent.
bool take(QWidget* window, uint32_t userTime = 0);

// Whether `window` holds the X input focus (a server round trip; for tests and diagnostics).
bool holds(QWidget* window);

}  // namespace X11Focus

}  // namespace nuvra::app
