#include "system/HotKey.h"

#include <QGuiApplication>
#include <cstdlib>

#include "system/HotKeyX11.h"

namespace nuvra::app {

std::unique_ptr<HotKey> HotKey::create(uint32_t keyCode, uint32_t modifiers, std::function<void()> handler,
                                       std::string* failure) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool waylandSession = wayland != nullptr && wayland[0] != '\0';
    // Under XWayland the root-window grab succeeds but sees keys only while an X11 window has the
    // focus: a shortcut that seems registered and mostly does nothing. Better to say it failed, so the
    // menu tells the user to bind `nuvra --show` in the desktop's settings.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !waylandSession)
        return createX11HotKey(keyCode, modifiers, std::move(handler), failure);
    if (failure)
        *failure = waylandSession ? "a Wayland session grants no global key grabs; bind `nuvra --show` in the "
                                    "desktop's keyboard settings"
                                  : "no global shortcuts on the \"" + QGuiApplication::platformName().toStdString() +
                                        "\" platform";
    return nullptr;
}

}  // namespace nuvra::app
