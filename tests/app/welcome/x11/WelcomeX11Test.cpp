/*
 * Checks the welcome window against a real X server, using outside programs as the other side.
 * xdotool presses keys through the server and the test waits for the keycaps to follow; xprop
 * reads back the hints the window has set for the window manager. Both run as separate processes,
 * so their effects on the window arrive later through Qt's event loop, and the tests skip when the
 * server or the tool is absent.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <sstream>
#include <string>
#include <vector>

#include "system/x11/Xvfb.h"
#include "welcome/WelcomeKeycap.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"
#include "EventLoopWait.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// Reads the caps afresh on each call, in display order: for the default shortcut Super, Shift, F.
std::vector<bool> lit(const WelcomeWindow& window) {
    std::vector<bool> held;
    for (QWidget* view : window.keycaps()) held.push_back(static_cast<WelcomeKeycap*>(view)->held());
    return held;
}

TEST(WelcomeX11Test, HoldingTheShortcutsModifiersLightsExactlyTheirKeycaps) {
    if (!test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start";
    if (!test::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    WelcomeModel model(false, /*snapshot=*/false);
    WelcomeWindow window(model, /*snapshot=*/false);
    window.present();
    // Keys go to the window that has the keyboard, so pressing them earlier could miss this one.
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); })) << "the window did not get the keyboard";

    ASSERT_EQ(test::run({"xdotool", "keydown", "shift", "keydown", "super"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{true, true, false}; }));
    ASSERT_EQ(test::run({"xdotool", "keyup", "super"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{false, true, false}; }));
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl"}), 0);  // not part of the shortcut
    // An absence cannot be waited for: the condition is never true, so the loop runs for the full
    // time and gives a wrong reaction the chance to show.
    waitFor([] { return false; }, 200);
    EXPECT_EQ(lit(window), (std::vector<bool>{false, true, false}));
    // The server remembers held keys beyond this test, so everything pressed is let go.
    ASSERT_EQ(test::run({"xdotool", "keyup", "ctrl", "keyup", "shift"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{false, false, false}; }));
}

// The Motif hints from which window managers (GNOME's, KDE's, Xfce's) choose a window's buttons: flags,
// functions, decorations (as xprop prints them, "= 0x3, 0x26, 0x1e, 0x0, 0x0").
std::vector<unsigned long> motifHints(WId window) {
    const std::string line = test::capture({"xprop", "-id", std::to_string(window), "_MOTIF_WM_HINTS"});
    std::vector<unsigned long> values;
    const size_t equals = line.find('=');
    // With no such property xprop prints no equals sign; the empty result then fails the caller's
    // size check.
    if (equals == std::string::npos) return values;
    std::istringstream in(line.substr(equals + 1));
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item, nullptr, 16));
    return values;
}

// The window is as high as its content and never resized: its title bar offers close, and neither
// minimise nor maximise.
TEST(WelcomeX11Test, TheWindowOffersOnlyClose) {
    if (!test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start";
    if (!test::installed("xprop")) GTEST_SKIP() << "xprop is not installed";
    WelcomeModel model(false, /*snapshot=*/false);
    WelcomeWindow window(model, /*snapshot=*/false);
    window.present();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    const std::vector<unsigned long> hints = motifHints(window.winId());
    ASSERT_EQ(hints.size(), 5u) << "no _MOTIF_WM_HINTS on the window";
    constexpr unsigned long functionsGiven = 0x1, decorationsGiven = 0x2;
    constexpr unsigned long functionAll = 0x1, functionMinimise = 0x8, functionMaximise = 0x10, functionClose = 0x20;
    constexpr unsigned long decorationAll = 0x1, decorationMinimise = 0x20, decorationMaximise = 0x40;
    // The flags say which of the following fields count, so without these two bits the checks
    // below would prove nothing.
    ASSERT_EQ(hints[0] & (functionsGiven | decorationsGiven), functionsGiven | decorationsGiven);
    // The "all" bit must be clear too, since it turns the other bits into exceptions. With 0x26,
    // masking by 0x19 gives 0 and masking by 0x20 leaves close set.
    EXPECT_EQ(hints[1] & (functionAll | functionMinimise | functionMaximise), 0u) << std::hex << hints[1];
    EXPECT_NE(hints[1] & functionClose, 0u) << std::hex << hints[1];
    // For decorations the mask is 0x61, so a value such as 0x1e passes.
    EXPECT_EQ(hints[2] & (decorationAll | decorationMinimise | decorationMaximise), 0u) << std::hex << hints[2];
}

}  // namespace
}  // namespace nuvra::app
