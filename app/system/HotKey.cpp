#include "system/HotKey.h"

#include <QGuiApplication>
#include <cstdlib>

#include "system/HotKeyPortal.h"
#include "system/HotKeyX11.h"

namespace nuvra::app {

std::unique_ptr<HotKey> HotKey::create(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                       std::string* failure) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool waylandSession = wayland != nullptr && wayland[0] != '\0';
    // Under XWayland the root-window grab succeeds but sees keys only while an X11 window has the
    // focus: a shortcut that seems registered and mostly does nothing. Only the desktop's portal can
    // bind one there; without it the menu tells the user to bind `nuvra --show` in the desktop's settings.
    if (waylandSession) return createPortalHotKey(keyCode, modifiers, std::move(handler), failure);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return createX11HotKey(keyCode, modifiers, std::move(handler), failure);
    if (failure)
        *failure = "no global shortcuts on the \"" + QGuiApplication::platformName().toStdString() + "\" platform";
    return nullptr;
}

}  // namespace nuvra::app
