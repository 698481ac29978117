#include <gtest/gtest.h>

#include <QAction>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindowController.h"
#include "settings/Shortcut.h"
#include "shell/AppDelegate.h"
#include "shell/StatusMenu.h"
#include "shell/TestApplication.h"
#include "system/PortalStandIn.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// On a Wayland session the desktop may decline the shortcut long after launch, when the user answers
// its dialog: the menu, the running state and the recorder must all learn of it then.
TEST(AppDelegatePortalTest, AShortcutTheDesktopDeclinesLaterShowsInTheMenuAndTheRecorder) {
    test::PortalStandIn portal({.bindResponse = 1});
    if (!portal.running()) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    test::WaylandSession wayland;
    test::TestApplication launched;
    launched.home.write("tree/a.txt", "x");
    AppDelegate& app = launched.launch();
    QAction* failed = app.statusMenu()->item(StatusMenu::Item::hotKeyFailed);
    EXPECT_TRUE(app.hotKeyRegistered()) << "asked, and not answered yet";
    ASSERT_TRUE(waitFor([&] { return failed->isVisible(); }));
    EXPECT_FALSE(app.hotKeyRegistered());

    // A recorded shortcut is stored once the desktop has the request; declined, the recorder says so.
    app.presentSettings();
    SettingsModel& model = app.settingsController()->model();
    model.beginRecording();
    model.record(Shortcut::defaultKeyCode, Shortcut::super | Shortcut::alt);
    EXPECT_FALSE(model.shortcutError());
    EXPECT_FALSE(failed->isVisible());
    EXPECT_EQ(launched.settings.value(SettingsPreferences::hotKeyModifiers),
              SettingValue(int64_t{Shortcut::super | Shortcut::alt}));
    ASSERT_TRUE(waitFor([&] { return model.shortcutError().has_value(); }));
    EXPECT_EQ(*model.shortcutError(), "settings.shortcutConflict");
    EXPECT_TRUE(failed->isVisible());
}

}  // namespace
}  // namespace nuvra::app
