#pragma once

class QWidget;

namespace nuvra::app {

// Window states that Qt has no words for, asked of the X11 window manager through EWMH.
namespace X11WindowState {

// Keeps `window` out of task bars and pagers (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER), as a popup
// panel should be: Qt's tool window type alone leaves that to each desktop, and some list it. Call it
// before every show: a window manager reads _NET_WM_STATE when the window is mapped and removes it when
// the window is withdrawn; Qt merges its own states into what it finds there. The window must not be on
// screen. Nothing happens off X11.
void skipTaskbarAndPager(QWidget* window);

// The same asked of the window manager for a window on screen (a _NET_WM_STATE message to the root).
// A window hidden and shown again at once may be mapped before the manager has handled its withdrawal,
// which then clears the states set before the show; asking after the show puts them back.
void askSkipTaskbarAndPager(QWidget* window);

// Asks again whenever the window manager removes _NET_WM_STATE while `window` is on screen. A manager
// slow to handle a quick hide can remove it after the next show and after the ask above, and the window
// would then sit in task bars until it is hidden again. Call it once; it lasts as long as the window.
void keepSkippingTaskbarAndPager(QWidget* window);

}  // namespace X11WindowState

}  // namespace nuvra::app
