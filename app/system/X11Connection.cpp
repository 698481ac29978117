/*
 * Borrows the X connection of the running Qt application and looks up atoms by name, for code that
 * talks to the server directly.
 */
#include "system/X11Connection.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace nuvra::app::X11Connection {

xcb_connection_t* get() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Blocks until the server answers; the reply is the caller's to free, and freeing a null one does
// nothing.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

}  // namespace nuvra::app::X11Connection
