#pragma once

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace nuvra::app {

// The key of a key press as the settings store a shortcut: its key code (the classic US key
// positions, Shortcut's table) and the modifier mask. On X11 the key is found by its position (the
// keycode's unshifted keysym), so Super+Shift+1 records the "1" key and not "!", exactly as the hot key
// will grab it. Absent for a press of a modifier alone and for keys the table does not know.
struct RecorderKey {
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;

    static std::optional<RecorderKey> from(const QKeyEvent& event);

    // The unshifted keysym of a Qt key, for events that carry no X keycode (the offscreen platform,
    // synthesized events).
    static std::optional<uint32_t> keysymForQtKey(int key);
};

}  // namespace nuvra::app
