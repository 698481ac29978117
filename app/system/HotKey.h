#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nuvra::app {

// One system-wide keyboard shortcut that calls `handler` on the main thread when pressed. The key
// code and modifier mask are stored as the settings hold them (Shortcut: 0x100 Ctrl, 0x200 Shift,
// 0x800 Alt, 0x1000 Super). Registration happens in create(); the shortcut is released by
// unregister() or the destructor, whichever comes first, so unregistering twice is harmless.
//
// On X11 create() knows the outcome. Through the desktop portal of a Wayland session it knows only
// that the desktop has the request: the desktop may ask the user first, so registered() holds from
// then on until the desktop refuses, which onFailure reports.
class HotKey {
public:
    virtual ~HotKey() = default;

    // The shortcut registered on the desktop's window system, or nullptr when it cannot be: another
    // client holds the combination, the key has no keycode on this keyboard, or the session offers no
    // way to grab keys (a Wayland session without the global shortcuts portal, the offscreen platform).
    // `failure`, when given, receives one line saying why. Never waits on the user.
    static std::unique_ptr<HotKey> create(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                          std::string* failure = nullptr);

    virtual void unregister() = 0;
    virtual bool registered() const = 0;

    // A registration that create() accepted and the desktop refused later (the user declined it in
    // the desktop's dialog, say): called once, on the main thread, with one line saying why, after
    // registered() has turned false, and never after unregister(). Set it right after create().
    std::function<void(const std::string& why)> onFailure;
};

}  // namespace nuvra::app
