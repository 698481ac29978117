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

namespace {

uint32_t clampedSetting(const KeyValueStore& settings, std::string_view key) {
    return static_cast<uint32_t>(std::clamp<int64_t>(settings.integer(key), 0, UINT32_MAX));
}

struct ModifierCap {
    uint32_t bit;
    const char* name;
};
// The display order of the shortcut's modifiers everywhere (Shortcut::symbols uses the same).
constexpr ModifierCap modifierCaps[] = {
    {Shortcut::super, "Super"}, {Shortcut::alt, "Alt"}, {Shortcut::shift, "Shift"}, {Shortcut::ctrl, "Ctrl"}};

}  // namespace

WelcomeModel::WelcomeModel(bool granted, bool snapshot, const KeyValueStore* settings)
    : granted_(granted), keyCode_(Shortcut::defaultKeyCode), modifiers_(Shortcut::defaultModifiers) {
    if (!snapshot && settings) {
        keyCode_ = clampedSetting(*settings, SettingsPreferences::hotKeyCode);
        modifiers_ = clampedSetting(*settings, SettingsPreferences::hotKeyModifiers);
    }
    // A snapshot shows an installed path, not wherever the build happens to run from.
    grantCommand_ = Permissions::grantCommand(snapshot ? "/usr/bin/nuvra" : Permissions::runningProgramPath());
}

void WelcomeModel::changed() {
    if (onContentChange) onContentChange();
}

void WelcomeModel::setGranted(bool granted) {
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
    for (const ModifierCap& cap : modifierCaps)
        if (modifiers_ & cap.bit) caps.push_back({cap.name, (held_ & cap.bit) != 0});
    caps.push_back({Shortcut::keyName(keyCode_), false});
    return caps;
}

void WelcomeModel::openPermissions() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(grantCommand_));
    waiting_ = true;
    changed();
}

uint32_t WelcomeModel::shortcutModifiers(Qt::KeyboardModifiers modifiers) {
    uint32_t bits = 0;
    if (modifiers & Qt::MetaModifier) bits |= Shortcut::super;
    if (modifiers & Qt::AltModifier) bits |= Shortcut::alt;
    if (modifiers & Qt::ShiftModifier) bits |= Shortcut::shift;
    if (modifiers & Qt::ControlModifier) bits |= Shortcut::ctrl;
    return bits;
}

}  // namespace nuvra::app
