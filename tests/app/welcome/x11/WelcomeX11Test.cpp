#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <vector>

#include "system/x11/Xvfb.h"
#include "welcome/WelcomeKeycap.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"
#include "EventLoopWait.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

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
    ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); })) << "the window did not get the keyboard";

    ASSERT_EQ(test::run({"xdotool", "keydown", "shift", "keydown", "super"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{true, true, false}; }));
    ASSERT_EQ(test::run({"xdotool", "keyup", "super"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{false, true, false}; }));
    ASSERT_EQ(test::run({"xdotool", "keydown", "ctrl"}), 0);  // not part of the shortcut
    waitFor([] { return false; }, 200);
    EXPECT_EQ(lit(window), (std::vector<bool>{false, true, false}));
    ASSERT_EQ(test::run({"xdotool", "keyup", "ctrl", "keyup", "shift"}), 0);
    EXPECT_TRUE(waitFor([&] { return lit(window) == std::vector<bool>{false, false, false}; }));
}

}  // namespace
}  // namespace nuvra::app
