#include "system/X11WindowState.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "system/X11Connection.h"

namespace nuvra::app {

namespace {

using X11Connection::atom;

xcb_connection_t* connection() { return X11Connection::get(); }

// Adds the two states to the window's _NET_WM_STATE property, keeping whatever else is there (a state
// the application set earlier stays). The manager reads the property when it takes the window on.
void writeSkipStates(xcb_connection_t* c, xcb_window_t id) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    std::vector<xcb_atom_t> states;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        const xcb_atom_t wanted = atom(c, name);
        if (wanted != XCB_ATOM_NONE && std::find(states.begin(), states.end(), wanted) == states.end())
            states.push_back(wanted);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(states.size()),
                        states.data());
    xcb_flush(c);
}

// Lives as the window's child, so it stops filtering when the window goes.
class StateRemovalWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    StateRemovalWatch(QWidget* window, xcb_atom_t state) : QObject(window), window_(window), state_(state) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~StateRemovalWatch() override {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !window_) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->atom != state_ || change->state != XCB_PROPERTY_DELETE) return false;
        if (change->window != static_cast<xcb_window_t>(window_->internalWinId()) || !window_->isVisible())
            return false;
        // The manager removes the property as it lets go of a withdrawn window. It may yet take the window
        // on again from a show it has not handled, and then reads the property; or it already has, and
        // then only a message changes the states.
        if (xcb_connection_t* c = connection()) writeSkipStates(c, change->window);
        X11WindowState::askSkipTaskbarAndPager(window_);
        return false;
    }

private:
    QPointer<QWidget> window_;
    xcb_atom_t state_;
};

}  // namespace

void X11WindowState::skipTaskbarAndPager(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || window->isVisible()) return;
    writeSkipStates(c, static_cast<xcb_window_t>(window->winId()));
}

void X11WindowState::askSkipTaskbarAndPager(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window || !window->isVisible()) return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = state;
    message.data.data32[0] = 1;  // _NET_WM_STATE_ADD
    message.data.data32[1] = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    message.data.data32[2] = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    message.data.data32[3] = 1;  // from an application
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
}

void X11WindowState::keepSkippingTaskbarAndPager(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c || !window) return;
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    if (state != XCB_ATOM_NONE) new StateRemovalWatch(window, state);
}

}  // namespace nuvra::app
