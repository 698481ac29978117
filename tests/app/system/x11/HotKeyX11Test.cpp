/*
 * Tests HotKey against a running X server, with xdotool pressing the keys and a second X client
 * probing the grabs. The server lets only one client grab a given key and modifier combination, so
 * whether OtherClient gets it tells whether HotKey holds it. Handlers run while the test processes
 * events, which is why a check that something happened waits for a condition, and a check that
 * nothing happened waits out a fixed time. The tests share the server and the environment, so they
 * undo lock keys, grabs and variables they set.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <cstdlib>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "settings/Shortcut.h"
#include "system/HotKey.h"
#include "system/HotKeyX11.h"
#include "system/x11/OtherClient.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app {
namespace {

using test::OtherClient;

using nuvra::test::waitFor;

using test::run;
using test::xserver;

// Presses a key combination the way a user would, through the X server (XTEST), and gives the
// events time to arrive.
void press(const std::string& keys) {
    // A failed assertion here leaves only this function; the calling test goes on and is marked as
    // failed.
    ASSERT_EQ(run({"xdotool", "key", keys}), 0) << keys;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

TEST(HotKeyX11Test, ModifierBitsMapToTheirX11Masks) {
    struct Case {
        uint32_t modifiers;
        uint16_t mask;
    };
    // The last case carries 0x4000 besides alt and still expects the alt mask alone: bits that
    // stand for no known modifier are ignored.
    const Case cases[] = {
        {.modifiers = Shortcut::ctrl, .mask = XCB_MOD_MASK_CONTROL},
        {.modifiers = Shortcut::shift, .mask = XCB_MOD_MASK_SHIFT},
        {.modifiers = Shortcut::alt, .mask = XCB_MOD_MASK_1},
        {.modifiers = Shortcut::super, .mask = XCB_MOD_MASK_4},
        {.modifiers = Shortcut::defaultModifiers, .mask = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT},
        {.modifiers = 0x4000 | Shortcut::alt, .mask = XCB_MOD_MASK_1},
    };
    for (const Case& c : cases) EXPECT_EQ(x11Modifiers(c.modifiers), c.mask) << c.modifiers;
}

TEST(HotKeyX11Test, ARealKeyPressOfEachShortcutCallsItsHandlerOnce) {
    REQUIRE_X();
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        const char* xdotool;
    };
    const Case cases[] = {
        {.keyCode = Shortcut::defaultKeyCode, .modifiers = Shortcut::defaultModifiers, .xdotool = "super+shift+f"},
        {.keyCode = 49, .modifiers = Shortcut::ctrl | Shortcut::alt, .xdotool = "ctrl+alt+space"},
        {.keyCode = Shortcut::functionKeys()[4], .modifiers = Shortcut::alt, .xdotool = "alt+F5"},
    };
    // Each round destroys its hot key before the next one registers. The handler refers to
    // `calls`, which is declared before the hot key and so outlives it.
    for (const Case& c : cases) {
        int calls = 0;
        std::string failure;
        std::unique_ptr<HotKey> hotKey = HotKey::create(
            c.keyCode, c.modifiers, [&] { ++calls; }, &failure);
        ASSERT_TRUE(hotKey) << c.xdotool << ": " << failure;
        press(c.xdotool);
        EXPECT_TRUE(waitFor([&] { return calls > 0; })) << c.xdotool;
        waitFor([] { return false; }, 200);  // nothing more may come
        EXPECT_EQ(calls, 1) << c.xdotool;
    }
}

// A lock key that is on adds its bit to the state of every key press, and an X grab matches the
// modifiers exactly. The shortcut therefore needs a grab for each combination of Caps Lock and Num
// Lock.
TEST(HotKeyX11Test, TheShortcutWorksWithCapsLockAndNumLockOn) {
    REQUIRE_X();
    int calls = 0;
    std::unique_ptr<HotKey> hotKey =
        HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [&] { ++calls; });
    ASSERT_TRUE(hotKey);
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        press(lock);  // on
        // The count runs on across both rounds, so each compares with its own starting value. The
        // lock is switched off again at the end, which keeps the rounds apart and leaves the
        // server as it was.
        const int before = calls;
        ASSERT_EQ(run({"xdotool", "key", "super+shift+f"}), 0);
        EXPECT_TRUE(waitFor([&] { return calls > before; })) << lock;
        press(lock);  // off again
    }
}

TEST(HotKeyX11Test, OtherKeysAndOtherModifiersDoNotCallTheHandler) {
    REQUIRE_X();
    int calls = 0;
    std::unique_ptr<HotKey> hotKey =
        HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [&] { ++calls; });
    ASSERT_TRUE(hotKey);
    // Each combination misses the shortcut by one thing: no super, no shift, another key, or ctrl
    // in addition.
    for (const char* keys : {"shift+f", "super+f", "super+shift+g", "ctrl+super+shift+f"}) press(keys);
    waitFor([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
}

TEST(HotKeyX11Test, HoldingTheShortcutIsOnePress) {
    REQUIRE_X();
    int calls = 0;
    std::unique_ptr<HotKey> hotKey =
        HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [&] { ++calls; });
    ASSERT_TRUE(hotKey);
    // The key goes down three times before it comes up, as the server's auto repeat delivers it.
    ASSERT_EQ(run({"xdotool", "keydown", "super", "keydown", "shift", "keydown", "f", "keydown", "f", "keydown", "f",
                   "keyup", "f", "keyup", "shift", "keyup", "super"}),
              0);
    EXPECT_TRUE(waitFor([&] { return calls > 0; }));
    // Gives the repeated key downs time to reach the handler; a count still at 1 afterwards shows
    // that they were not taken for new presses.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(calls, 1);
    press("super+shift+f");  // a new press after the release counts again
    EXPECT_TRUE(waitFor([&] { return calls == 2; }));
}

TEST(HotKeyX11Test, ACombinationGrabbedByAnotherClientFailsAndLeavesNothingBehind) {
    REQUIRE_X();
    const uint16_t mask = x11Modifiers(Shortcut::defaultModifiers);
    OtherClient other;
    // The other client holds only the Num Lock variant: one of our four grabs fails.
    ASSERT_TRUE(other.grab(Shortcut::defaultKeyCode, mask | XCB_MOD_MASK_2));

    int calls = 0;
    std::string failure;
    // Registration is all or nothing: one refused variant makes create return null and give a
    // reason.
    EXPECT_FALSE(HotKey::create(
        Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [&] { ++calls; }, &failure));
    EXPECT_NE(failure.find("another X client"), std::string::npos) << failure;
    // Our plain and Caps Lock grabs were made before the failure and must have been released.
    EXPECT_TRUE(other.grab(Shortcut::defaultKeyCode, mask));
    EXPECT_TRUE(other.grab(Shortcut::defaultKeyCode, mask | XCB_MOD_MASK_LOCK));
    press("super+shift+f");
    waitFor([] { return false; }, 200);
    EXPECT_EQ(calls, 0);

    // By now the other client holds the plain, Caps Lock and Num Lock variants. All three must go,
    // since a single one left would make the registration below fail as well.
    for (uint16_t variant : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, uint16_t{XCB_MOD_MASK_2}})
        other.ungrab(Shortcut::defaultKeyCode, mask | variant);
    EXPECT_TRUE(HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [] {}));
}

TEST(HotKeyX11Test, UnregisteringReleasesTheKeyAndIsHarmlessTwice) {
    REQUIRE_X();
    const uint16_t mask = x11Modifiers(Shortcut::defaultModifiers);
    int calls = 0;
    std::unique_ptr<HotKey> hotKey =
        HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [&] { ++calls; });
    ASSERT_TRUE(hotKey);
    OtherClient other;
    EXPECT_FALSE(other.grab(Shortcut::defaultKeyCode, mask)) << "held while registered";

    hotKey->unregister();
    EXPECT_FALSE(hotKey->registered());
    hotKey->unregister();
    // Nobody holds the combination at this point, so a call could only come from a grab that
    // survived unregister.
    press("super+shift+f");
    waitFor([] { return false; }, 200);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(other.grab(Shortcut::defaultKeyCode, mask)) << "released after unregister";
    // Given back so that the registration further down finds the combination free.
    other.ungrab(Shortcut::defaultKeyCode, mask);
    hotKey.reset();  // the destructor after unregister releases nothing twice

    // Destruction alone releases it too.
    HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [] {}).reset();
    EXPECT_TRUE(other.grab(Shortcut::defaultKeyCode, mask)) << "released by the destructor";
}

TEST(HotKeyX11Test, AWaylandSessionRefusesTheGrabThatWouldOnlySeeX11Windows) {
    REQUIRE_X();
    // The X server stays reachable, so the variable alone has to cause the refusal. It is removed
    // right after create, before any check, so that later tests in the same process can register
    // again.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    std::string failure;
    std::unique_ptr<HotKey> hotKey = HotKey::create(
        Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [] {}, &failure);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(hotKey);
    // The message has to name the command that the user can turn to instead of the shortcut.
    EXPECT_NE(failure.find("nuvra --show"), std::string::npos) << failure;
    // Nothing was grabbed: another client gets the combination.
    OtherClient other;
    EXPECT_TRUE(other.grab(Shortcut::defaultKeyCode, x11Modifiers(Shortcut::defaultModifiers)));
}

}  // namespace
}  // namespace nuvra::app
