#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "system/HotKey.h"

namespace nuvra::app {

// The shortcut in the XDG shortcuts format the portal takes as a preferred trigger: the modifiers
// LOGO, ALT, SHIFT and CTRL joined by "+" before the xkb name of the key's keysym ("LOGO+SHIFT+f");
// nothing for a key without a keysym.
std::optional<std::string> portalTrigger(uint32_t keyCode, uint32_t modifiers);

// The hot key of a Wayland session, bound through the desktop's org.freedesktop.portal.GlobalShortcuts.
// nullptr when the session bus or the portal's interface is missing. Otherwise binding goes on after
// create() has returned, since the desktop may ask the user first; a refusal arrives through onFailure.
std::unique_ptr<HotKey> createPortalHotKey(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                           std::string* failure);

}  // namespace nuvra::app
