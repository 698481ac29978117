/*
 * Acts as a second X client that competes for key grabs over a connection of its own. A key code
 * is translated to a keysym and then to the server's keycode before each grab or ungrab, on the
 * root window of the first screen.
 */
#include "system/x11/OtherClient.h"

#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "settings/Shortcut.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app::test {

OtherClient::OtherClient() : connection_(xcb_connect(xserver()->display().c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

OtherClient::~OtherClient() { xcb_disconnect(connection_); }

// The key must have a keysym. Several keycodes may produce it; the first is used, and 0 means that
// none does.
xcb_keycode_t OtherClient::keycode(uint32_t keyCode) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, *Shortcut::keysymFor(keyCode));
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

bool OtherClient::grab(uint32_t keyCode, uint16_t x11Mask) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, x11Mask, keycode(keyCode),
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Waits for the server's verdict, so the answer is settled on return.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    const bool granted = error == nullptr;
    std::free(error);
    return granted;
}

void OtherClient::ungrab(uint32_t keyCode, uint16_t x11Mask) {
    xcb_ungrab_key(connection_, keycode(keyCode), root_, x11Mask);
    // An ungrab has no reply to wait for, so without the flush it could stay in the buffer.
    xcb_flush(connection_);
}

bool OtherClient::heldElsewhere(uint32_t keyCode, uint16_t x11Mask) {
    if (!grab(keyCode, x11Mask)) return true;
    ungrab(keyCode, x11Mask);
    return false;
}

}  // namespace nuvra::app::test
