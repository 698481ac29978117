/*
 * Turns a Qt key press into the key code and modifier mask that a shortcut is stored with. The key
 * is looked up first by its X keycode, which gives the unshifted keysym, and by its Qt key when
 * that yields nothing Shortcut's table knows. Either way the keysym must be in that table, or
 * there is no result.
 */
#include "settings/RecorderKey.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QKeyEvent>

#include "settings/Shortcut.h"
#include "welcome/WelcomeModel.h"

namespace nuvra::app {

namespace {

struct NamedKey {
    int qtKey;
    uint32_t keysym;
};

// Keys whose keysym does not follow from their Qt value by arithmetic. Backtab, which Qt reports
// for Shift+Tab, maps to the same keysym as Tab.
constexpr NamedKey namedKeys[] = {
    {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},     {Qt::Key_Tab, 0xff09},    {Qt::Key_Backtab, 0xff09},
    {Qt::Key_Space, 0x20},    {Qt::Key_Backspace, 0xff08}, {Qt::Key_Escape, 0xff1b}, {Qt::Key_Delete, 0xffff},
    {Qt::Key_Clear, 0xff0b},  {Qt::Key_Help, 0xff6a},      {Qt::Key_Home, 0xff50},   {Qt::Key_End, 0xff57},
    {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56},  {Qt::Key_Left, 0xff51},   {Qt::Key_Right, 0xff53},
    {Qt::Key_Up, 0xff52},     {Qt::Key_Down, 0xff54},
};

bool modifierOnly(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
    }
}

// The keysym in the first column of the keycode's row: the key unshifted, whatever layout group or
// modifiers were active.
std::optional<uint32_t> x11Keysym(uint32_t keycode) {
    // X keycodes fit in 8 bits, so a larger value would be cut to a different key by the cast
    // below; 0 means the event carries none.
    if (keycode == 0 || keycode > 255) return std::nullopt;
    // Null when Qt runs on a platform other than X11; the caller then falls back to the Qt key.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    if (!symbols) return std::nullopt;
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, static_cast<xcb_keycode_t>(keycode), 0);
    xcb_key_symbols_free(symbols);
    if (keysym == XCB_NO_SYMBOL) return std::nullopt;
    return keysym;
}

}  // namespace

std::optional<uint32_t> RecorderKey::keysymForQtKey(int key) {
    // Letters come before the Latin-1 range below, which would give the capital: Key_B (0x42)
    // becomes 'b' (0x62).
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint32_t>(key - Qt::Key_A + 'a');
    // The function keys are consecutive in both numberings: F5 is 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return static_cast<uint32_t>(0xffbe + (key - Qt::Key_F1));
    // Digits and the punctuation of the table have keysyms equal to their Latin-1 code.
    if (key >= 0x20 && key < 0x7f) return static_cast<uint32_t>(key);
    for (const NamedKey& named : namedKeys)
        if (named.qtKey == key) return named.keysym;
    return std::nullopt;
}

std::optional<RecorderKey> RecorderKey::from(const QKeyEvent& event) {
    if (modifierOnly(event.key())) return std::nullopt;
    std::optional<uint32_t> keysym = x11Keysym(event.nativeScanCode());
    // The Qt key is also tried when the position has a keysym but the table lacks it, not only
    // when there is none.
    if (!keysym || !Shortcut::keyCodeForKeysym(*keysym)) keysym = keysymForQtKey(event.key());
    if (!keysym) return std::nullopt;
    const std::optional<uint32_t> code = Shortcut::keyCodeForKeysym(*keysym);
    if (!code) return std::nullopt;
    return RecorderKey{.keyCode = *code, .modifiers = WelcomeModel::shortcutModifiers(event.modifiers())};
}

}  // namespace nuvra::app
