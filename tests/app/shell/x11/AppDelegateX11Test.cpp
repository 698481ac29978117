#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "chrome/ChromeButton.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/FooterBar.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "present/L10n.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/Shortcut.h"
#include "shell/AppDelegate.h"
#include "shell/LogCapture.h"
#include "shell/StatusMenu.h"
#include "shell/TestApplication.h"
#include "system/HotKeyX11.h"
#include "system/x11/OtherClient.h"
#include "system/x11/Xvfb.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"

namespace nuvra::app {
namespace {

using test::OtherClient;

using nuvra::test::settle;
using nuvra::test::waitFor;
using Item = StatusMenu::Item;

void press(const std::string& keys) { ASSERT_EQ(test::run({"xdotool", "key", keys}), 0) << keys; }

// The application on forty reports.
struct App : test::TestApplication {
    explicit App(bool finishedOnboarding = true, bool granted = true)
        : TestApplication(finishedOnboarding, granted) {
        for (int i = 0; i < 40; ++i) home.write("tree/docs/report-" + std::to_string(i) + ".txt", "x");
    }
};

TEST(AppDelegateX11Test, TheShortcutShowsAndHidesThePanel) {
    REQUIRE_X();
    test::LogCapture log;
    App app;
    app.launch();
    ASSERT_TRUE(app.delegate->hotKeyRegistered());
    EXPECT_TRUE(log.contains("launch hotkeyRegistered=true granted=true welcome=false"));
    ASSERT_TRUE(waitFor([&] { return log.contains("index state=ready"); }, 10000));
    EXPECT_FALSE(app.item(Item::hotKeyFailed)->isVisible());
    // The first scan brought the panel up with the focus: the shortcut hides it, and shows it again.
    ASSERT_TRUE(waitFor([&] { return app.panel().isVisible() && app.panel().isActiveWindow(); }));
    press("super+shift+f");
    ASSERT_TRUE(waitFor([&] { return !app.panel().isVisible(); })) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(log.contains("panel hide source=hotkey"));
    press("super+shift+f");
    ASSERT_TRUE(waitFor([&] { return app.panel().isVisible() && !app.panel().hiding(); }));
    EXPECT_TRUE(log.contains("panel show source=hotkey"));
    // Pressed again during the fade out, the shortcut brings the panel back instead of leaving it gone.
    app.panel().hidePanel(PanelSource::interaction);
    ASSERT_TRUE(app.panel().hiding());
    app.delegate->handleHotKey();
    EXPECT_FALSE(app.panel().hiding());
    settle(300);
    EXPECT_TRUE(app.panel().isVisible());
}

TEST(AppDelegateX11Test, AnIndexThatCannotBeSavedIsShownInTheMenuAndOnTheOpenPanel) {
    REQUIRE_X();
    test::LogCapture log;
    App app;
    // The index file's folder is a file: every save fails.
    app.home.write("blocked", "x");
    app.indexPath = app.home.path("blocked/index.nuvra");
    app.launch();
    EXPECT_FALSE(app.item(Item::indexProblem)->isVisible());
    const QString problem = QString::fromStdString(L10n::text("index.cannotSave"));
    ASSERT_TRUE(waitFor([&] { return app.item(Item::indexProblem)->isVisible(); }, 10000))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(app.item(Item::indexProblem)->text(), problem);
    EXPECT_FALSE(app.item(Item::indexProblem)->isEnabled());
    EXPECT_TRUE(log.contains("index cannot save: "));
    // The first scan brought the panel up, so the user hears of it there too.
    ASSERT_TRUE(app.panel().isVisible());
    EXPECT_EQ(app.panel().controller().footer()->toast(), problem);
}

// A damaged index file answers at first; then the user hears of it, in the log and on the panel that the
// rebuild brings up, and the menu's line about it goes once the index is whole again.
TEST(AppDelegateX11Test, ADamagedIndexFileIsRebuiltAndTheUserHearsOfIt) {
    REQUIRE_X();
    test::LogCapture log;
    App app;
    app.launch();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    app.delegate.reset();  // which saves the index
    const std::string db = app.home.path("index.nuvra");
    std::string bytes;
    {
        std::ifstream in(db, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t name = bytes.find("report-7.txt");
    ASSERT_NE(name, std::string::npos);
    bytes[name] = 'R';
    std::ofstream(db, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    app.launch();
    const QString line = QString::fromStdString("index damaged: index file damaged: " + db + "; rebuilding");
    ASSERT_TRUE(waitFor([&] { return log.contains(line); }, 10000)) << log.lines().join('\n').toStdString();
    ASSERT_TRUE(app.panel().isVisible());
    EXPECT_EQ(app.panel().controller().footer()->toast(), QString::fromStdString(L10n::text("index.damaged")));
    ASSERT_TRUE(waitFor([&] { return !log.lines().mid(log.lines().indexOf(line)).filter("index state=ready").empty(); },
                        10000));
    EXPECT_FALSE(app.item(Item::indexProblem)->isVisible());
}

TEST(AppDelegateX11Test, AStoredShortcutThatIsNoShortcutRegistersTheDefault) {
    REQUIRE_X();
    test::LogCapture log;
    App app;
    app.settings.set(SettingsPreferences::hotKeyModifiers, int64_t{4294967295});
    app.launch();
    EXPECT_TRUE(app.delegate->hotKeyRegistered());
    EXPECT_TRUE(log.contains("is no shortcut; using Super+Shift+F"));
    EXPECT_TRUE(app.item(Item::open)->text().endsWith("\tSuper+Shift+F")) << app.item(Item::open)->text().toStdString();
    // The first scan brings the panel up; the default keys take it down again.
    ASSERT_TRUE(waitFor([&] { return app.panel().isVisible() && app.panel().isActiveWindow(); }, 10000));
    press("super+shift+f");
    EXPECT_TRUE(waitFor([&] { return log.contains("panel hide source=hotkey"); }));
}

TEST(AppDelegateX11Test, AShortcutHeldByAnotherProgramIsReportedAndThePanelStaysReachable) {
    REQUIRE_X();
    OtherClient other;
    ASSERT_TRUE(other.grab(Shortcut::defaultKeyCode, x11Modifiers(Shortcut::defaultModifiers)));
    test::LogCapture log;
    App app;
    app.launch();
    EXPECT_FALSE(app.delegate->hotKeyRegistered());
    EXPECT_TRUE(log.contains("launch hotkeyRegistered=false"));
    EXPECT_TRUE(app.item(Item::hotKeyFailed)->isVisible());
    EXPECT_FALSE(app.item(Item::hotKeyFailed)->isEnabled());
    app.item(Item::open)->trigger();
    EXPECT_TRUE(waitFor([&] { return app.panel().isVisible(); }));
    EXPECT_TRUE(log.contains("panel show source=menu"));

    // A free combination registers, the warning goes and the open item names the new shortcut.
    EXPECT_TRUE(app.delegate->registerHotKey(Shortcut::defaultKeyCode, Shortcut::super | Shortcut::alt));
    EXPECT_FALSE(app.item(Item::hotKeyFailed)->isVisible());
    EXPECT_TRUE(app.item(Item::open)->text().endsWith(QStringLiteral("Super+Alt+F")));
    // A taken one fails, says so, and the open item keeps the last shortcut that worked.
    EXPECT_FALSE(app.delegate->registerHotKey(Shortcut::defaultKeyCode, Shortcut::defaultModifiers));
    EXPECT_TRUE(app.item(Item::hotKeyFailed)->isVisible());
    EXPECT_TRUE(app.item(Item::open)->text().endsWith(QStringLiteral("Super+Alt+F")));
}

TEST(AppDelegateX11Test, TheMenuFollowsTheIndexFromWelcomeToReady) {
    REQUIRE_X();
    App app(/*finishedOnboarding=*/false, /*granted=*/false);
    app.launch();
    auto open = [&] {
        app.delegate->statusMenu()->menu()->popup(QPoint(10, 10));
        app.delegate->statusMenu()->menu()->hide();
    };
    const QString indexing = QString::fromStdString(L10n::text("menu.indexing"));
    open();
    EXPECT_EQ(app.item(Item::count)->text(), indexing);
    EXPECT_FALSE(app.item(Item::count)->isEnabled());
    EXPECT_FALSE(app.item(Item::limited)->isVisible());
    EXPECT_FALSE(app.item(Item::rescan)->isEnabled());

    app.delegate->welcomeModel()->onStart();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    open();
    // The tree: its root, tree/docs and forty files.
    EXPECT_EQ(app.item(Item::count)->text(), QString::fromStdString(L10n::text("menu.indexed", {"42"})));
    EXPECT_TRUE(app.item(Item::limited)->isVisible());
    EXPECT_TRUE(app.item(Item::rescan)->isEnabled());

    // The rescan begins on the manager's queue, a moment after the item is triggered, and ends with a
    // new store.
    const std::shared_ptr<const IndexStore> before = app.delegate->manager()->store();
    app.item(Item::rescan)->trigger();
    ASSERT_TRUE(waitFor(
        [&] { return !app.delegate->manager()->isRescanning() && app.delegate->manager()->store() != before; },
        10000));
    open();
    EXPECT_TRUE(app.item(Item::rescan)->isEnabled());
}

TEST(AppDelegateX11Test, LaunchAtLoginWritesAndRemovesTheAutostartEntryAndBeepsWhenItCannot) {
    REQUIRE_X();
    App app;
    app.launch();
    int beeps = 0;
    app.delegate->beep = [&] { ++beeps; };
    const std::string entry = app.home.path("autostart/nuvra.desktop");
    app.item(Item::login)->trigger();
    EXPECT_TRUE(app.item(Item::login)->isChecked());
    EXPECT_EQ(access(entry.c_str(), F_OK), 0);
    app.item(Item::login)->trigger();
    EXPECT_FALSE(app.item(Item::login)->isChecked());
    EXPECT_NE(access(entry.c_str(), F_OK), 0);
    EXPECT_EQ(beeps, 0);
    // A file where the folder should be: the entry cannot be written, whoever runs the test.
    AppDelegate::Options options;
    App blocked;
    blocked.delegate = nullptr;
    blocked.home.write("autostart-file", "x");
    options.autostartFolder = blocked.home.path("autostart-file/autostart");
    options.socketPath = blocked.home.path("nuvra.socket");
    options.indexRoot = blocked.home.path("tree");
    options.indexPath = blocked.home.path("index.nuvra");
    AppDelegate other(blocked.settings, options);
    other.applicationDidFinishLaunching();
    other.beep = [&] { ++beeps; };
    other.toggleLogin();
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(other.statusMenu()->item(Item::login)->isChecked());
}

// The first launch without whole-disk access waits for the welcome; Start, the shortcut or the
// window's close button ends it with a limited index and the panel.
TEST(AppDelegateX11Test, TheWelcomeStartsNothingUntilItIsFinished) {
    REQUIRE_X();
    struct Case {
        const char* how;
        PanelSource source;
    };
    for (const Case& c :
         {Case{.how = "start", .source = PanelSource::welcome}, Case{.how = "shortcut", .source = PanelSource::hotkey},
          Case{.how = "close", .source = PanelSource::welcome}}) {
        SCOPED_TRACE(c.how);
        test::LogCapture log;
        App app(/*finishedOnboarding=*/false, /*granted=*/false);
        app.launch();
        EXPECT_TRUE(log.contains("launch hotkeyRegistered=true granted=false welcome=true"));
        ASSERT_NE(app.delegate->welcomeWindow(), nullptr);
        EXPECT_TRUE(waitFor([&] { return app.delegate->welcomeWindow()->isVisible(); }));
        // Asked for while the welcome is up, the panel waits and the welcome comes forward.
        app.delegate->reopenRequested();
        EXPECT_FALSE(app.panel().isVisible());
        settle(100);
        EXPECT_EQ(app.delegate->manager(), nullptr);

        const std::string how = c.how;
        if (how == "start")
            app.delegate->welcomeWindow()->startButton()->onPress();
        else if (how == "shortcut")
            press("super+shift+f");
        else
            app.delegate->welcomeWindow()->close();
        ASSERT_TRUE(waitFor([&] { return app.delegate->manager() != nullptr && app.panel().isVisible(); }));
        EXPECT_TRUE(app.delegate->limited());
        EXPECT_EQ(app.delegate->welcomeWindow(), nullptr);
        EXPECT_TRUE(
            log.contains(QStringLiteral("panel show source=") + QString::fromUtf8(panelSourceName(c.source).data())));
        EXPECT_TRUE(app.settings.boolean(SettingsPreferences::didFinishOnboarding));
        EXPECT_TRUE(app.settings.boolean(SettingsPreferences::skippedFullDiskAccess));
        ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
        // The first scan brings the panel up only once the welcome is over.
        EXPECT_EQ(log.count("panel show source=indexing"), log.contains("index state=scanning") ? 1 : 0);
    }
}

TEST(AppDelegateX11Test, AccessGrantedDuringTheWelcomeStartsTheCompleteIndexOnce) {
    REQUIRE_X();
    test::LogCapture log;
    App app(/*finishedOnboarding=*/false, /*granted=*/false);
    app.launch();
    app.access = true;
    // The poll runs every two seconds.
    ASSERT_TRUE(waitFor([&] { return app.delegate->manager() != nullptr; }, 5000));
    EXPECT_FALSE(app.delegate->limited());
    EXPECT_TRUE(app.delegate->welcomeModel()->granted());
    EXPECT_NE(app.delegate->welcomeWindow(), nullptr);
    IndexManager* first = app.delegate->manager();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    EXPECT_FALSE(log.contains("panel show source=indexing"));
    app.delegate->welcomeModel()->onStart();
    EXPECT_EQ(app.delegate->manager(), first);
    EXPECT_FALSE(app.delegate->limited());
    EXPECT_FALSE(app.settings.boolean(SettingsPreferences::skippedFullDiskAccess));
    EXPECT_TRUE(app.panel().isVisible());
}

TEST(AppDelegateX11Test, ALaunchAfterAWelcomeWithoutAccessStartsLimitedAtOnce) {
    REQUIRE_X();
    test::LogCapture log;
    App app(/*finishedOnboarding=*/true, /*granted=*/false);
    app.settings.set(SettingsPreferences::skippedFullDiskAccess, true);
    app.launch();
    EXPECT_EQ(app.delegate->welcomeWindow(), nullptr);
    ASSERT_NE(app.delegate->manager(), nullptr);
    EXPECT_TRUE(app.delegate->limited());
    // No saved index: the first scan shows the panel so its progress is seen.
    ASSERT_TRUE(waitFor([&] { return log.contains("index state=ready"); }, 10000));
    EXPECT_TRUE(log.contains("index state=scanning"));
    EXPECT_TRUE(log.contains("panel show source=indexing"));
    EXPECT_TRUE(log.contains("index state=ready entries=42"));
}

TEST(AppDelegateX11Test, SettingsFromThePanelTheMenuAndTheWelcomeHideThePanelAndReachTheHook) {
    REQUIRE_X();
    test::LogCapture log;
    App app(/*finishedOnboarding=*/false, /*granted=*/true);
    app.launch();
    int presented = 0;
    app.delegate->onPresentSettings = [&] { ++presented; };
    app.delegate->welcomeModel()->onSettings();
    app.delegate->welcomeModel()->onStart();
    ASSERT_TRUE(app.panel().isVisible());
    app.panel().controller().onSettings();
    EXPECT_TRUE(log.contains("panel hide source=settings"));
    app.item(Item::settings)->trigger();
    EXPECT_EQ(presented, 3);
}

TEST(AppDelegateX11Test, TheSettingsWindowChangesTheShortcutAndTheIndexThroughTheApplication) {
    REQUIRE_X();
    App app;
    app.launch();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    app.item(Item::settings)->trigger();
    ASSERT_NE(app.delegate->settingsController(), nullptr);
    EXPECT_TRUE(waitFor([&] { return app.delegate->settingsController()->window()->isVisible(); }));
    SettingsModel& model = app.delegate->settingsController()->model();
    EXPECT_EQ(model.manager, app.delegate->manager());

    // Recording releases the shortcut; the recorded one replaces it and the menu names it.
    model.suspendHotKey();
    EXPECT_FALSE(app.delegate->hotKeyRegistered());
    EXPECT_TRUE(model.registerHotKey(Shortcut::defaultKeyCode, Shortcut::super | Shortcut::alt));
    EXPECT_TRUE(app.delegate->hotKeyRegistered());
    EXPECT_TRUE(app.item(Item::open)->text().endsWith(QStringLiteral("Super+Alt+F")));

    // A changed scope reaches the one manager there is, which rescans with it.
    IndexManager* manager = app.delegate->manager();
    model.setScope(SettingsPreferences::indexDependencyDirs, true);
    EXPECT_EQ(app.delegate->manager(), manager);
    EXPECT_TRUE(app.settings.boolean(SettingsPreferences::indexDependencyDirs));
    app.delegate->presentSettings();
    EXPECT_EQ(&app.delegate->settingsController()->model(), &model);
}

TEST(AppDelegateX11Test, QuittingDuringARescanKeepsTheSavedIndex) {
    REQUIRE_X();
    App app;
    app.launch();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    app.delegate.reset();  // saves the index
    const std::string saved = app.home.path("index.nuvra");
    std::ifstream first(saved, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(before.empty());

    app.launch();
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, 10000));
    app.delegate->rescan();
    app.delegate->applicationWillTerminate();
    std::ifstream second(saved, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
    // The loaded index had not changed, so stopping writes nothing, whether the rescan was cancelled
    // or had just finished with the same entries.
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace
}  // namespace nuvra::app
