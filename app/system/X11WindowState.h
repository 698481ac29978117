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

}  // namespace X11WindowState

}  // namespace nuvra::app
