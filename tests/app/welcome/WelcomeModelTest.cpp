/*
 * Checks the welcome model without any window: which keycaps it lists and lights, how Qt's
 * modifier flags become shortcut bits, where its shortcut comes from and what asking for
 * permission does. Most checks are tables of cases, with a new model built for each case that
 * needs one, so no state leaks between rows. The settings test shares one in-memory store and
 * overwrites both shortcut values before each case.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <string>
#include <vector>

#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "settings/Shortcut.h"
#include "system/Permissions.h"
#include "welcome/WelcomeModel.h"

namespace nuvra::app {
namespace {

using Keycap = WelcomeModel::Keycap;

// The comparison covers number, order, text and lit state of the caps at once. The key's own cap
// stays unlit in all cases, since setHeld() carries modifiers alone.
TEST(WelcomeModelTest, KeycapsShowTheShortcutsModifiersInAFixedOrderAndLightWhileHeld) {
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        uint32_t held;
        std::vector<Keycap> caps;
    };
    // Key code 3 shows as F, 49 as the space sign and 122 as F1. The fourth case combines all four
    // modifiers to fix the full order: Super, Ctrl, Alt, Shift, then the key.
    const Case cases[] = {
        {.keyCode = 3,
         .modifiers = Shortcut::defaultModifiers,
         .held = 0,
         .caps = {{"Super", false}, {"Shift", false}, {"F", false}}},
        {.keyCode = 3,
         .modifiers = Shortcut::defaultModifiers,
         .held = Shortcut::shift | Shortcut::super,
         .caps = {{"Super", true}, {"Shift", true}, {"F", false}}},
        // A held modifier that is not part of the shortcut lights nothing.
        {.keyCode = 3,
         .modifiers = Shortcut::defaultModifiers,
         .held = Shortcut::ctrl | Shortcut::shift,
         .caps = {{"Super", false}, {"Shift", true}, {"F", false}}},
        {.keyCode = 49,
         .modifiers = Shortcut::ctrl | Shortcut::alt | Shortcut::shift | Shortcut::super,
         .held = Shortcut::ctrl,
         .caps = {{"Super", false}, {"Ctrl", true}, {"Alt", false}, {"Shift", false}, {"␣", false}}},
        {.keyCode = 122, .modifiers = 0, .held = Shortcut::alt, .caps = {{"F1", false}}},
    };
    for (const Case& c : cases) {
        WelcomeModel model(false, /*snapshot=*/true);
        model.setShortcut(c.keyCode, c.modifiers);
        model.setHeld(c.held);
        EXPECT_EQ(model.keycaps(), c.caps) << Shortcut::symbols(c.keyCode, c.modifiers) << " held " << c.held;
    }
}

TEST(WelcomeModelTest, QtModifiersMapToShortcutBitsWithMetaAsSuper) {
    struct Case {
        Qt::KeyboardModifiers qt;
        uint32_t bits;
    };
    // Combined flags map bit by bit, and flags with no shortcut counterpart, such as the keypad's,
    // are dropped, leaving 0.
    const Case cases[] = {
        {.qt = Qt::MetaModifier, .bits = Shortcut::super},
        {.qt = Qt::ControlModifier, .bits = Shortcut::ctrl},
        {.qt = Qt::AltModifier | Qt::ShiftModifier, .bits = Shortcut::alt | Shortcut::shift},
        {.qt = Qt::KeypadModifier | Qt::GroupSwitchModifier, .bits = 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WelcomeModel::shortcutModifiers(c.qt), c.bits) << c.qt.toInt();
}

TEST(WelcomeModelTest, TheShortcutComesFromTheSettingsExceptInSnapshots) {
    MemoryKeyValueStore settings;
    SettingsPreferences::registerDefaults(settings);
    // With nothing but registered defaults in the store, a live model reads the default modifiers.
    EXPECT_EQ(WelcomeModel(false, false, &settings).modifiers(), Shortcut::defaultModifiers);

    struct Case {
        int64_t keyCode;
        int64_t modifiers;
        uint32_t expectedKeyCode;
        uint32_t expectedModifiers;
    };
    // The store holds 64-bit numbers but the model's are 32-bit. -5 and 1 << 40 do not fit;
    // 4294967295 fits, yet is still refused as a modifier mask. Key and modifiers fall back as a
    // pair: in the last case the usable key 49 is given up too, and 3 with 0x1200 is shown.
    const Case cases[] = {
        {.keyCode = 49, .modifiers = 0x900, .expectedKeyCode = 49, .expectedModifiers = 0x900},
        // No shortcut at all: the welcome shows the one the application registers instead.
        {.keyCode = -5, .modifiers = int64_t{1} << 40, .expectedKeyCode = 3, .expectedModifiers = 0x1200},
        {.keyCode = 49, .modifiers = 4294967295, .expectedKeyCode = 3, .expectedModifiers = 0x1200},
    };
    for (const Case& c : cases) {
        settings.set(SettingsPreferences::hotKeyCode, c.keyCode);
        settings.set(SettingsPreferences::hotKeyModifiers, c.modifiers);
        WelcomeModel model(false, /*snapshot=*/false, &settings);
        EXPECT_EQ(model.keyCode(), c.expectedKeyCode);
        EXPECT_EQ(model.modifiers(), c.expectedModifiers);
        // Reads the same store as the live model above, so equal defaults here show that a
        // snapshot ignores the settings.
        WelcomeModel snapshot(false, /*snapshot=*/true, &settings);
        EXPECT_EQ(snapshot.keyCode(), Shortcut::defaultKeyCode);
        EXPECT_EQ(snapshot.modifiers(), Shortcut::defaultModifiers);
    }
}

TEST(WelcomeModelTest, OpeningPermissionsCopiesTheSandboxsGrantCommandAndWaits) {
    // A snapshot shows a fixed command whatever the machine, while the live model below must agree
    // with Permissions.
    EXPECT_EQ(WelcomeModel(false, /*snapshot=*/true).grantCommand(),
              "flatpak override --user --filesystem=host com.brindle.Nuvra");
    WelcomeModel model(false, /*snapshot=*/false);
    int changes = 0;
    // Attached after construction, so the count covers only what openPermissions() reports: a
    // single change.
    model.onContentChange = [&] { ++changes; };
    EXPECT_EQ(model.grantCommand(), Permissions::grantCommand());
    model.openPermissions();
    EXPECT_TRUE(model.waiting());
    EXPECT_EQ(changes, 1);
    // The clipboard belongs to the running QGuiApplication, so this test needs one to exist.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), model.grantCommand());
}

}  // namespace
}  // namespace nuvra::app
