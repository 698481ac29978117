/*
 * Asks the X server in two round trips: the selection's name becomes an atom, then the atom's
 * owner is looked up. Without an X11 connection or an atom the answer is true.
 */
#include "system/Compositor.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace nuvra::app {

bool compositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return true;
    // The selection of screen 0: the panel is placed on one screen of one X display.
    const char* name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    if (!atom) return true;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    // A failed owner query gives a null reply and counts as no compositor.
    const bool running = owner && owner->owner != XCB_NONE;
    // xcb allocates replies with malloc and leaves freeing them to the caller; free accepts null.
    std::free(owner);
    std::free(atom);
    return running;
}

}  // namespace nuvra::app
