#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "system/HotKey.h"

namespace nuvra::app {

// The X11 modifier mask of a settings modifier mask: Ctrl = Control, Shift = Shift, Alt = Mod1,
// Super = Mod4; other bits are dropped.
uint16_t x11Modifiers(uint32_t modifiers);

// The X11 hot key: a checked passive grab of the key on the root window, once plain and once each with
// Caps Lock, Num Lock (Mod2) and both, so the shortcut works whatever lock is on. nullptr when there is
// no X connection or any of the four grabs fails (BadAccess: another client holds the combination).
std::unique_ptr<HotKey> createX11HotKey(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                        std::string* failure);

}  // namespace nuvra::app
