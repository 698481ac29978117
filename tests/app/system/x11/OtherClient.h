#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace nuvra::app::test {

// Another X client on the test's server: its grabs compete with ours exactly as another program's do.
class OtherClient {
public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // True when the server granted the grab of the stored key code with these X11 modifier masks,
    // false on BadAccess (someone else holds it).
    bool grab(uint32_t keyCode, uint16_t x11Mask);
    void ungrab(uint32_t keyCode, uint16_t x11Mask);
    // Whether another client holds the combination: this one cannot grab it.
    bool heldElsewhere(uint32_t keyCode, uint16_t x11Mask);

private:
    xcb_keycode_t keycode(uint32_t keyCode);

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace nuvra::app::test

// Skips a test that needs the X server and xdotool when the machine has neither.
#define REQUIRE_X()                                                                                          \
    do {                                                                                                     \
        if (!::nuvra::app::test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start"; \
        if (!::nuvra::app::test::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";           \
    } while (0)
