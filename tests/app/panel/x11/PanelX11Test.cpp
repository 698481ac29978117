#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <string>

#include "EventLoopWait.h"
#include "SessionBus.h"
#include "StoreFixture.h"
#include "TempTree.h"
#include "live/IndexManager.h"
#include "panel/PanelIndexListener.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "preview/PreviewWindow.h"
#include "preview/QuickLook.h"
#include "settings/Shortcut.h"
#include "system/DBusRecorder.h"
#include "system/FileUrl.h"
#include "system/HotKey.h"
#include "system/QtExecutor.h"
#include "system/X11Focus.h"
#include "system/x11/OtherClient.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;
using test::capture;
using test::run;
using test::xserver;

// Presses keys the way a user would, through the X server (XTEST), into the focused window.
void key(const std::string& keys) {
    ASSERT_EQ(run({"xdotool", "key", keys}), 0) << keys;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Another application's window, holding the keyboard focus as the user left it.
class OtherApplication {
public:
    OtherApplication() : pid_(test::spawn({"xmessage", "-geometry", "300x80+20+20", "another application"})) {
        waitFor([this] {
            window_ = trimmed(capture({"xdotool", "search", "--onlyvisible", "--class", "Xmessage"}));
            return !window_.empty();
        });
        if (window_.find('\n') != std::string::npos) window_ = window_.substr(0, window_.find('\n'));
    }
    ~OtherApplication() { test::stop(pid_); }
    bool focus() {
        return !window_.empty() && run({"xdotool", "windowfocus", "--sync", window_}) == 0 &&
               trimmed(capture({"xdotool", "getwindowfocus"})) == window_;
    }
    // Through the window manager, as a click on the window would.
    bool activate() {
        return !window_.empty() && run({"xdotool", "windowactivate", "--sync", window_}) == 0 &&
               trimmed(capture({"xdotool", "getactivewindow"})) == window_;
    }

private:
    pid_t pid_;
    std::string window_;
};

TEST(PanelX11Test, ThePanelTakesTheKeyboardFromTheActiveApplication) {
    REQUIRE_X();
    if (!test::installed("xmessage")) GTEST_SKIP() << "xmessage is not installed";
    SearchPanel panel;
    panel.showPanel(PanelSource::menu);
    ASSERT_TRUE(waitFor([&] { return X11Focus::holds(&panel); }));
    panel.hidePanel(PanelSource::interaction);
    ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); }));

    // The other application took the focus after the last event Qt saw, as it does when the user
    // works there before pressing the hot key.
    OtherApplication other;
    ASSERT_TRUE(other.focus());
    nuvra::test::settle(50);
    panel.showPanel(PanelSource::hotkey);
    EXPECT_TRUE(waitFor([&] { return X11Focus::holds(&panel) && panel.isActiveWindow(); }));
    // Typing goes to the field.
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "abc"}), 0);
    EXPECT_TRUE(waitFor([&] { return panel.controller().searchField()->text() == QStringLiteral("abc"); }));
}

// A window manager of the kind desktops run, which decides who gets the focus and keeps programs from
// taking it without a reason: the hot key's press is that reason.
TEST(PanelX11Test, UnderAWindowManagerTheHotKeyBringsThePanelTheKeyboard) {
    REQUIRE_X();
    if (!test::installed("xmessage") || !test::installed("openbox") || !test::installed("xprop"))
        GTEST_SKIP() << "xmessage, openbox or xprop is not installed";
    const pid_t manager = test::spawn({"openbox", "--sm-disable", "--config-file", "/dev/null"});
    struct StopManager {
        pid_t pid;
        ~StopManager() { test::stop(pid); }
    } stopManager{manager};
    ASSERT_TRUE(waitFor([] {
        return capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
    })) << "openbox did not start";

    SearchPanel panel;
    std::unique_ptr<HotKey> hotKey = HotKey::create(Shortcut::defaultKeyCode, Shortcut::defaultModifiers,
                                                    [&] { panel.showPanel(PanelSource::hotkey); });
    ASSERT_TRUE(hotKey);
    OtherApplication other;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(other.activate()) << round;
        nuvra::test::settle(50);
        key("super+shift+f");
        EXPECT_TRUE(waitFor([&] { return X11Focus::holds(&panel) && panel.isActiveWindow(); })) << round;
        EXPECT_EQ(trimmed(capture({"xdotool", "getactivewindow"})), std::to_string(panel.winId())) << round;
        ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "ab"}), 0);
        EXPECT_TRUE(waitFor([&] { return panel.controller().searchField()->text() == QStringLiteral("ab"); })) << round;
        // Escape hides it and the window manager gives the keyboard back to the other application.
        key("Escape");
        ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); })) << round;
        panel.controller().searchField()->input()->clear();
    }
}

// A popup panel has no place in task bars and pagers, with a window manager (which drops the window's
// states each time it is hidden) and without one, at every show.
TEST(PanelX11Test, ThePanelStaysOutOfTaskBarsAndPagers) {
    REQUIRE_X();
    if (!test::installed("xprop")) GTEST_SKIP() << "xprop is not installed";
    for (const bool withManager : {false, true}) {
        if (withManager && !test::installed("openbox")) continue;
        const pid_t manager = withManager ? test::spawn({"openbox", "--sm-disable", "--config-file", "/dev/null"}) : -1;
        struct StopManager {
            pid_t pid;
            ~StopManager() {
                if (pid > 0) test::stop(pid);
            }
        } stopManager{manager};
        if (withManager) {
            ASSERT_TRUE(waitFor([] {
                return capture({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
            })) << "openbox did not start";
        }
        SearchPanel panel;
        for (int round = 0; round < 2; ++round) {
            panel.showPanel(PanelSource::menu);
            std::string states;
            EXPECT_TRUE(waitFor([&] {
                states = capture({"xprop", "-id", std::to_string(panel.winId()), "_NET_WM_STATE"});
                return states.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
                       states.find("_NET_WM_STATE_SKIP_PAGER") != std::string::npos;
            })) << (withManager ? "with" : "without")
                << " a window manager, show " << round << ": " << states;
            panel.hidePanel(PanelSource::interaction);
            ASSERT_TRUE(waitFor([&] { return !panel.isVisible(); }));
        }
    }
}

// The panel used as a person would: typing, previewing, moving through the results with the preview
// following, closing the preview, then revealing the file in a file manager that records the call.
TEST(PanelX11Test, PreviewFollowsTheSelectionAndRevealReachesTheFileManager) {
    REQUIRE_X();
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    test::DBusRecorder fileManager(QString::fromStdString(bus->address()),
                                   QStringLiteral("org.freedesktop.FileManager1"),
                                   QStringLiteral("/org/freedesktop/FileManager1"));
    ASSERT_TRUE(fileManager.registered());
    nuvra::test::TempTree tree;
    tree.write("tree/notes/plan-a.txt", "first plan\n");
    tree.write("tree/notes/plan-b\nnew.txt", "second plan\n");

    SearchPanel panel;
    IndexManager::Options options;
    options.latencySeconds = 0.02;
    IndexManager manager(nuvra::test::fixtureConfig(tree.path("tree")), "", options, panel.listener(),
                         std::make_shared<QtExecutor>());
    panel.setManager(&manager);
    manager.start();
    panel.showPanel(PanelSource::hotkey);
    ASSERT_TRUE(waitFor([&] { return manager.store() && X11Focus::holds(&panel); }));
    SearchViewController& controller = panel.controller();
    ResultsView& list = *controller.results();

    ASSERT_EQ(run({"xdotool", "type", "--delay", "40", "plan"}), 0);
    ASSERT_TRUE(waitFor([&] { return list.result() && list.result()->query.raw == "plan" && list.rowCount() == 2; }));
    EXPECT_EQ(list.selectedRow(), 0);

    key("ctrl+y");
    QuickLook& quickLook = *controller.quickLook();
    ASSERT_TRUE(waitFor([&] { return quickLook.window() && quickLook.window()->isVisible(); }));
    PreviewWindow& preview = *quickLook.window();
    ASSERT_TRUE(waitFor([&] { return preview.loaded() && preview.content().path == list.selectedItem()->pathBytes; }));
    EXPECT_TRUE(panel.isVisible());

    key("Down");
    ASSERT_TRUE(waitFor([&] { return list.selectedRow() == 1; }));
    ASSERT_TRUE(waitFor([&] { return preview.loaded() && preview.content().path == list.selectedItem()->pathBytes; }));
    EXPECT_EQ(preview.content().kind, PreviewContent::Kind::text);
    EXPECT_TRUE(X11Focus::holds(&panel)) << "the preview never takes the keyboard";

    key("Escape");
    EXPECT_TRUE(waitFor([&] { return !preview.isVisible(); }));
    nuvra::test::settle(200);
    EXPECT_TRUE(panel.isVisible()) << "the first Escape closes only the preview";

    const std::string selected = list.selectedItem()->pathBytes;
    key("ctrl+Return");
    ASSERT_TRUE(waitFor([&] { return !fileManager.calls.empty(); }));
    EXPECT_EQ(fileManager.calls[0].member, QStringLiteral("ShowItems"));
    EXPECT_EQ(fileManager.calls[0].arguments.at(0).toStringList(),
              QStringList{QString::fromLatin1(FileUrl::encoded(selected))});
    EXPECT_TRUE(waitFor([&] { return !panel.isVisible(); }));
    manager.stop();
}

}  // namespace
}  // namespace nuvra::app
