/*
 * Holds the state behind the welcome window and reports changes through onContentChange. Each
 * change is stored before changed() runs, so a listener that reads the model back sees the new
 * values. The shortcut and the held keys use the same modifier bits, which is what lets keycaps()
 * match them.
 */
#include "welcome/WelcomeModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <algorithm>

#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "settings/Shortcut.h"
#include "system/Permissions.h"

namespace nuvra::app {

WelcomeModel::WelcomeModel(bool granted, bool snapshot, const KeyValueStore* settings)
    : granted_(granted), keyCode_(Shortcut::defaultKeyCode), modifiers_(Shortcut::defaultModifiers) {
    // In a snapshot, or without settings, the defaults from the initialiser list stand.
    if (!snapshot && settings) {
        const SettingsPreferences::StoredShortcut shortcut = SettingsPreferences::storedShortcut(*settings);
        keyCode_ = shortcut.keyCode;
        modifiers_ = shortcut.modifiers;
    }
    // A snapshot shows the sandbox's command as a Flatpak of the application would have it.
    grantCommand_ = snapshot ? Permissions::flatpakGrantCommand(Permissions::snapshotAppId) : Permissions::grantCommand();
}

void WelcomeModel::changed() {
    if (onContentChange) onContentChange();
}

void WelcomeModel::setGranted(bool granted) {
    // An unchanged value returns early, so a repeated poll does not make the listener rebuild its
    // content.
    if (granted_ == granted) return;
    granted_ = granted;
    changed();
}

void WelcomeModel::setWaiting(bool waiting) {
    if (waiting_ == waiting) return;
    waiting_ = waiting;
    changed();
}

void WelcomeModel::setShortcut(uint32_t keyCode, uint32_t modifiers) {
    keyCode_ = keyCode;
    modifiers_ = modifiers;
    changed();
}

void WelcomeModel::setHeld(uint32_t held) {
    if (held_ == held) return;
    held_ = held;
    changed();
}

std::vector<WelcomeModel::Keycap> WelcomeModel::keycaps() const {
    std::vector<Keycap> caps;
    // With Super and Shift in the shortcut and Shift and Ctrl held, this gives Super unlit and
    // Shift lit; Ctrl gets no cap.
    for (const Shortcut::Modifier& modifier : Shortcut::modifierOrder())
        if (modifiers_ & modifier.bit) caps.push_back({modifier.name, (held_ & modifier.bit) != 0});
    caps.push_back({Shortcut::keyName(keyCode_), false});
    return caps;
}

// Notifies even when already waiting, and starts waiting even if there is no clipboard.
void WelcomeModel::openPermissions() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(grantCommand_));
    waiting_ = true;
    changed();
}

// Flags other than these four, such as the keypad's, are dropped.
uint32_t WelcomeModel::shortcutModifiers(Qt::KeyboardModifiers modifiers) {
    uint32_t bits = 0;
    if (modifiers & Qt::MetaModifier) bits |= Shortcut::super;
    if (modifiers & Qt::AltModifier) bits |= Shortcut::alt;
    if (modifiers & Qt::ShiftModifier) bits |= Shortcut::shift;
    if (modifiers & Qt::ControlModifier) bits |= Shortcut::ctrl;
    return bits;
}

}  // namespace nuvra::app
