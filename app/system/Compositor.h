#pragma once

namespace nuvra::app {

// Whether the desktop composites windows, so that a translucent window shows what lies behind it. On
// X11 that is whoever owns the _NET_WM_CM_S0 selection; without an owner a translucent window shows black
// where it is see-through. Other platforms (Wayland, offscreen) always composite.
bool compositorRunning();

}  // namespace nuvra::app
