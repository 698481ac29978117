#pragma once

#include <xcb/xcb.h>

namespace nuvra::app::X11Connection {

// Qt's own connection to the X server; null on any other platform, and under the offscreen platform,
// whose X11 interface exists without a connection.
xcb_connection_t* get();

// The atom named `name`, interned if need be; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

}  // namespace nuvra::app::X11Connection
