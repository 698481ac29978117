#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace nuvra {

// The global shortcut as a key code (the classic US key positions, stored as the settings hold them)
// plus a modifier mask, and its display. On Linux the mask bits mean: 0x100 Ctrl, 0x200 Shift,
// 0x800 Alt, 0x1000 Super.
namespace Shortcut {

inline constexpr uint32_t ctrl = 0x100;
inline constexpr uint32_t shift = 0x200;
inline constexpr uint32_t alt = 0x800;
inline constexpr uint32_t super = 0x1000;

// Super+Shift+F: Ctrl+Shift+F grabbed system-wide would take "find in files" from every editor.
inline constexpr uint32_t defaultKeyCode = 3;
inline constexpr uint32_t defaultModifiers = super + shift;

// F1 to F20 in order.
std::span<const uint32_t> functionKeys();

// One key of the fixed code table: its X keysym and the character a US layout gives it unmodified
// (empty for keys without one).
struct KeyCode {
    uint32_t code = 0;
    uint32_t keysym = 0;
    const char* usCharacter = "";
};
std::span<const KeyCode> keyCodes();
std::optional<uint32_t> keysymFor(uint32_t keyCode);
std::optional<uint32_t> keyCodeForKeysym(uint32_t keysym);

// A modifier's mask bit and the name Linux desktops give its key.
struct Modifier {
    uint32_t bit = 0;
    const char* name = "";
};
// The modifiers in the order Linux desktops write them (GNOME, KDE and Xfce alike): Super, Ctrl, Alt,
// Shift. Every place that shows a shortcut follows it, so the welcome's key caps read as the menu does.
std::span<const Modifier> modifierOrder();

// The modifier names present in that order, each followed by "+", then the key's name: 3 with
// Super+Shift gives "Super+Shift+F", 49 with Alt+Ctrl gives "Ctrl+Alt+␣".
std::string symbols(uint32_t keyCode, uint32_t modifiers);

// The fixed name of Return, Tab, the arrows, F1 to F20 and the like, else the translated key in upper case.
std::string keyName(uint32_t keyCode);

// What a menu item shows as its key equivalent: control characters and the private-use function-key
// characters for the fixed keys, else the translated key in lower case.
std::string keyEquivalent(uint32_t keyCode);

// The character the current keyboard layout gives the key without modifiers; empty when it gives none.
std::string translatedKey(uint32_t keyCode);

// The application installs the desktop keyboard layout's translation; without one the US layout answers.
void setKeyTranslator(std::function<std::string(uint32_t keyCode)> translator);

}  // namespace Shortcut
}  // namespace nuvra
