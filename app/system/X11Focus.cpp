#include "system/X11Focus.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "system/X11Connection.h"

namespace nuvra::app {

namespace {

using X11Connection::atom;

xcb_connection_t* connection() { return X11Connection::get(); }

std::optional<xcb_window_t> windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    std::optional<xcb_window_t> value;
    if (reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) == 4)
        value = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// A window manager is running when the root's _NET_SUPPORTING_WM_CHECK names a window that names
// itself the same way; a property left behind by a manager that has quit names a window that is gone.
bool windowManagerRunning(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    const std::optional<xcb_window_t> child = windowProperty(c, root, check);
    return child && windowProperty(c, *child, check) == child;
}

}  // namespace

bool X11Focus::take(QWidget* window, uint32_t userTime) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (windowManagerRunning(c, root)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = id;
        message.type = atom(c, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;  // source indication: a pager, i.e. the user asked for this window
        message.data.data32[1] = userTime;
        message.data.data32[2] = XCB_WINDOW_NONE;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        // Checked, so that a window not yet viewable (BadMatch) does not reach Qt's error log.
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, id, userTime ? userTime : XCB_CURRENT_TIME));
        const bool ok = error == nullptr;
        std::free(error);
        return ok;
    }
    xcb_flush(c);
    return true;
}

bool X11Focus::holds(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return false;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool held = reply && reply->focus == static_cast<xcb_window_t>(window->winId());
    std::free(reply);
    return held;
}

}  // namespace nuvra::app
