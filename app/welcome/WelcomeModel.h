#pragma once

#include <QFlags>
#include <Qt>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nuvra {
class KeyValueStore;
}

namespace nuvra::app {

// What the welcome window shows: the global shortcut, the modifiers being held, and whether the
// process may read the whole disk. The application updates `granted` from its permission poll and
// answers onStart (finish the welcome, open the panel) and onSettings (change the shortcut).
class WelcomeModel {
public:
    struct Keycap {
        std::string text;
        bool held = false;
        bool operator==(const Keycap&) const = default;
    };

    // Outside snapshot mode the shortcut comes from `settings` (the registered defaults answer for
    // what the user never stored); snapshots always show the default shortcut.
    WelcomeModel(bool granted, bool snapshot, const KeyValueStore* settings = nullptr);

    bool granted() const { return granted_; }
    void setGranted(bool granted);
    // The user copied the command and the application waits for the grant.
    bool waiting() const { return waiting_; }
    void setWaiting(bool waiting);
    uint32_t keyCode() const { return keyCode_; }
    uint32_t modifiers() const { return modifiers_; }
    void setShortcut(uint32_t keyCode, uint32_t modifiers);
    // The shortcut bits (Shortcut::ctrl ...) of the modifier keys held now.
    uint32_t held() const { return held_; }
    void setHeld(uint32_t held);

    // One cap per modifier of the shortcut, in the order the shortcut's text names them (Super, Ctrl,
    // Alt, Shift), lit while that modifier is held; then the key, never lit.
    std::vector<Keycap> keycaps() const;

    // The command that grants whole-disk reading to this program, for the user to run in a terminal.
    const std::string& grantCommand() const { return grantCommand_; }

    // Puts the grant command on the clipboard and waits: there is no settings pane to open on Linux.
    void openPermissions();

    // Qt's modifier flags as shortcut bits: Meta is the Super key on X11.
    static uint32_t shortcutModifiers(Qt::KeyboardModifiers modifiers);

    std::function<void()> onStart;
    std::function<void()> onSettings;
    std::function<void()> onContentChange;

private:
    void changed();

    bool granted_;
    bool waiting_ = false;
    uint32_t keyCode_;
    uint32_t modifiers_;
    uint32_t held_ = 0;
    std::string grantCommand_;
};

}  // namespace nuvra::app
