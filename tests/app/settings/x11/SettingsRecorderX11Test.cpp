/*
 * Drives the settings window on an X server with real input: xdotool moves the mouse and presses
 * keys, and a second X client checks which shortcuts are really grabbed. The fixture plays the
 * application's part. When recording starts, the model has the global hot key released, and when
 * it ends, the model asks for one to be registered, either the new shortcut or the old. Input
 * arrives asynchronously, so tests act and then wait for the model to change instead of checking
 * at once. Each test needs the window to have the keyboard.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "settings/FormButton.h"
#include "settings/KeyValueStore.h"
#include "settings/RecorderButton.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/Shortcut.h"
#include "settings/SwitchControl.h"
#include "system/HotKey.h"
#include "system/HotKeyX11.h"
#include "system/x11/OtherClient.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app {
namespace {

using test::OtherClient;

using nuvra::test::waitFor;

// The application's side of the recorder: one real global hot key, released while recording.
struct Application {
    // Null while recording and after a refused registration; the grab lives as long as this
    // object.
    std::unique_ptr<HotKey> hotKey;
    int suspended = 0;

    // Lets go of the old hot key before creating the new one, so that at most one is held. If the
    // combination is refused, none is held and the result is false; it is then up to the model to
    // register the earlier shortcut again.
    bool registerHotKey(uint32_t keyCode, uint32_t modifiers) {
        hotKey.reset();
        hotKey = HotKey::create(keyCode, modifiers, [] {});
        return hotKey != nullptr;
    }
};

class SettingsRecorderX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a server or xdotool the members stay null. Each test therefore begins with
        // REQUIRE_X(), before it touches the model or the window.
        if (!test::xserver() || !test::installed("xdotool")) return;
        SettingsModel::Options options;
        options.loginItem = LoginItem(tree_.path("autostart"), "/usr/bin/nuvra");
        options.home = tree_.root();
        model_ = std::make_unique<SettingsModel>(settings_, std::move(options));
        model_->suspendHotKey = [this] {
            ++app_.suspended;
            app_.hotKey.reset();
        };
        model_->registerHotKey = [this](uint32_t code, uint32_t modifiers) {
            return app_.registerHotKey(code, modifiers);
        };
        // The current shortcut is grabbed before the window opens, as in the running application,
        // so the first recording has a real hot key to release.
        ASSERT_TRUE(app_.registerHotKey(model_->keyCode(), model_->modifiers()));
        controller_ = std::make_unique<SettingsWindowController>(*model_);
        controller_->present();
        // Keys from xdotool go to whichever window has the keyboard, so no test may start before
        // this one has it.
        ASSERT_TRUE(waitFor([&] { return window()->isActiveWindow(); })) << "the window did not get the keyboard";
    }
    // The controller goes first because it uses the model, and the model before the hot key its
    // callbacks reach. Dropping the hot key frees the combination for the next test. This also
    // runs when SetUp returned early, where resetting null pointers does nothing.
    void TearDown() override {
        controller_.reset();
        model_.reset();
        app_.hotKey.reset();
    }

    SettingsWindow* window() const { return controller_->window(); }
    RecorderButton* recorder() const { return window()->form()->recorder(); }

    // Clicks the middle of a widget through the X server, as the user's mouse would.
    // The recorder's width follows its title, and its row lays it out again only when the posted layout
    // request runs: that must happen before its place on the screen is read.
    void click(QWidget* widget) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        ASSERT_EQ(
            test::run({"xdotool", "mousemove", std::to_string(centre.x()), std::to_string(centre.y()), "click", "1"}),
            0);
    }
    // Takes xdotool's notation, such as "ctrl+alt+k". It returns once xdotool has finished, which
    // may be before the window has handled the key, so callers wait for the effect.
    void press(const std::string& keys) { ASSERT_EQ(test::run({"xdotool", "key", keys}), 0) << keys; }
    // Clicks the recorder and waits for the model. The hot key must be gone by then, or pressing
    // the current shortcut would trigger it instead of being recorded.
    void startRecording() {
        click(recorder());
        ASSERT_TRUE(waitFor([&] { return model_->recording(); })) << "a click did not start recording";
        EXPECT_FALSE(app_.hotKey) << "the global hot key is released while recording";
    }

    nuvra::test::TempTree tree_;
    MemoryKeyValueStore settings_;
    // Declared before the model, whose callbacks use it.
    Application app_;
    std::unique_ptr<SettingsModel> model_;
    std::unique_ptr<SettingsWindowController> controller_;
};

TEST_F(SettingsRecorderX11Test, EachWayARecordingEnds) {
    REQUIRE_X();
    OtherClient other;
    // Another program holds Ctrl+Alt+K, with Caps Lock and Num Lock on: a plain press still reaches our
    // window, but our grab (which covers the locks too) is refused.
    const uint32_t k = 40;
    ASSERT_TRUE(other.grab(k, x11Modifiers(Shortcut::ctrl | Shortcut::alt) | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2));
    struct Case {
        const char* name;
        std::function<void()> act;  // once recording
        // True when the key was rejected but the recorder goes on listening, so the next case
        // continues the same recording.
        bool stillRecording;
        uint32_t keyCode, modifiers;  // the shortcut afterwards, stored and held
        const char* error;            // L10n key, or empty
    };
    // The order matters: each case starts from the shortcut the one before left. Super+Shift+G,
    // set by the first, is still expected after the missing modifier, the Escape and the conflict,
    // and only Ctrl+Tab replaces it.
    const Case cases[] = {
        {.name = "a new combination",
         .act = [&] { press("super+shift+g"); },
         .stillRecording = false,
         .keyCode = 5,
         .modifiers = Shortcut::super | Shortcut::shift,
         .error = ""},
        {.name = "a key without Ctrl, Alt or Super",
         .act = [&] { press("shift+h"); },
         .stillRecording = true,
         .keyCode = 5,
         .modifiers = Shortcut::super | Shortcut::shift,
         .error = "settings.shortcutModifier"},
        {.name = "Escape after that",
         .act = [&] { press("Escape"); },
         .stillRecording = false,
         .keyCode = 5,
         .modifiers = Shortcut::super | Shortcut::shift,
         .error = ""},
        {.name = "a combination another program holds",
         .act = [&] { press("ctrl+alt+k"); },
         .stillRecording = false,
         .keyCode = 5,
         .modifiers = Shortcut::super | Shortcut::shift,
         .error = "settings.shortcutConflict"},
        {.name = "Tab with Ctrl, which would otherwise move the focus",
         .act = [&] { press("ctrl+Tab"); },
         .stillRecording = false,
         .keyCode = 48,
         .modifiers = Shortcut::ctrl,
         .error = ""},
        {.name = "Backspace restores the default",
         .act = [&] { press("BackSpace"); },
         .stillRecording = false,
         .keyCode = Shortcut::defaultKeyCode,
         .modifiers = Shortcut::defaultModifiers,
         .error = ""},
        {.name = "Super+Shift+1 records the key, not the shifted character",
         .act = [&] { press("super+shift+1"); },
         .stillRecording = false,
         .keyCode = 18,
         .modifiers = Shortcut::super | Shortcut::shift,
         .error = ""},
    };
    for (const Case& c : cases) {
        // After the rejected Shift+H the recorder is still listening, and the Escape case must end
        // that same recording, so a new one is started only if none is running.
        if (!model_->recording()) startRecording();
        // Taken once recording has begun, so it already includes that release. Whatever ends the
        // recording must not release the hot key another time.
        const int before = app_.suspended;
        c.act();
        // Waits for the recording state and for an error to be present or absent, as expected. The
        // second half is needed for Shift+H: recording is true before and after that key, so the
        // state alone would be satisfied before the key arrived.
        const bool settled = waitFor(
            [&] { return model_->recording() == c.stillRecording && (c.error[0] == 0) == !model_->shortcutError(); });
        EXPECT_TRUE(settled) << c.name;
        if (c.error[0]) {
            ASSERT_TRUE(model_->shortcutError()) << c.name;
            EXPECT_EQ(*model_->shortcutError(), c.error) << c.name;
        }
        EXPECT_EQ(app_.suspended, before) << c.name;
        EXPECT_EQ(model_->keyCode(), c.keyCode) << c.name;
        EXPECT_EQ(model_->modifiers(), c.modifiers) << c.name;
        // The hot key stays released until the recording ends, so there is no grab to check yet.
        if (c.stillRecording) continue;
        EXPECT_EQ(settings_.integer(SettingsPreferences::hotKeyCode), c.keyCode) << c.name;
        EXPECT_EQ(settings_.integer(SettingsPreferences::hotKeyModifiers), c.modifiers) << c.name;
        // Asks the X server through the other client, so it proves a real grab and not just the
        // model's word. In the conflict case this shows that Super+Shift+G was taken back after
        // Ctrl+Alt+K was refused.
        EXPECT_TRUE(other.heldElsewhere(c.keyCode, x11Modifiers(c.modifiers)))
            << c.name << ": the shortcut must work afterwards";
        EXPECT_FALSE(recorder()->recording()) << c.name;
    }
    // A grab is identified by key and modifiers together, so the same lock bits have to be given
    // here as when it was made.
    other.ungrab(k, x11Modifiers(Shortcut::ctrl | Shortcut::alt) | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
}

TEST_F(SettingsRecorderX11Test, SpaceOrReturnOnTheFocusedRecorderStartsIt) {
    REQUIRE_X();
    for (const char* key : {"space", "Return"}) {
        // Focus is set directly, without a click, because a click would already start the
        // recording.
        recorder()->setFocus();
        ASSERT_TRUE(waitFor([&] { return recorder()->hasFocus(); }));
        press(key);
        EXPECT_TRUE(waitFor([&] { return model_->recording(); })) << key;
        EXPECT_TRUE(recorder()->recording()) << key;
        // Ends the recording so that the second key also starts from an idle recorder.
        press("Escape");
        EXPECT_TRUE(waitFor([&] { return !model_->recording(); })) << key;
    }
}

TEST_F(SettingsRecorderX11Test, LosingTheKeyboardOrClosingTheWindowRegistersTheOldShortcutAgain) {
    REQUIRE_X();
    OtherClient other;
    // A second top-level window of this process, there only to take the keyboard away.
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
    elsewhere.resize(200, 100);
    elsewhere.show();

    startRecording();
    // Moving the keyboard elsewhere must end the recording; otherwise the application would be
    // left with no global hot key while the user works in another window.
    elsewhere.activateWindow();
    EXPECT_TRUE(waitFor([&] { return !model_->recording(); })) << "recording outlived the focus";
    EXPECT_FALSE(model_->shortcutError());
    EXPECT_TRUE(other.heldElsewhere(Shortcut::defaultKeyCode, x11Modifiers(Shortcut::defaultModifiers)));

    // The other window is active now, so the settings window has to get the keyboard back before
    // it can record again.
    controller_->present();
    ASSERT_TRUE(waitFor([&] { return window()->isActiveWindow(); }));
    startRecording();
    window()->close();
    // Checked with no wait: closing must end the recording, register the old shortcut and stop the
    // refreshing before close() returns.
    EXPECT_FALSE(model_->recording());
    EXPECT_FALSE(window()->isVisible());
    EXPECT_FALSE(model_->refreshing());
    EXPECT_TRUE(other.heldElsewhere(Shortcut::defaultKeyCode, x11Modifiers(Shortcut::defaultModifiers)));
    // Closed means hidden: it opens again as it was.
    controller_->present();
    EXPECT_TRUE(waitFor([&] { return window()->isActiveWindow(); }));
    EXPECT_TRUE(model_->refreshing());
}

TEST_F(SettingsRecorderX11Test, ClickingTheLoginSwitchWritesTheAutostartEntry) {
    REQUIRE_X();
    SwitchControl* login = window()->form()->loginSwitch();
    // The entry is written on the first click and deleted on the second, so the file itself, not
    // just the switch, follows the state.
    click(login);
    EXPECT_TRUE(waitFor([&] { return model_->launchAtLogin(); }));
    EXPECT_TRUE(login->on());
    EXPECT_TRUE(std::filesystem::exists(tree_.path("autostart/nuvra.desktop")));
    click(login);
    EXPECT_TRUE(waitFor([&] { return !model_->launchAtLogin(); }));
    EXPECT_FALSE(std::filesystem::exists(tree_.path("autostart/nuvra.desktop")));
}

TEST_F(SettingsRecorderX11Test, AddFolderTakesSeveralFoldersAtOnce) {
    REQUIRE_X();
    const std::string a = tree_.mkdir("alpha"), b = tree_.mkdir("beta");
    // Never selected: it shows that only the chosen folders are added, and it makes the row count
    // below 3.
    tree_.mkdir("gamma");
    int configChanges = 0;
    model_->onConfigChange = [&] { ++configChanges; };
    // The button is at the bottom of the form; scroll to it as the user would.
    window()->form()->ensureWidgetVisible(window()->form()->addFolderButton());
    // The condition is never true, so this simply runs the event loop for a moment and lets the
    // scrolling finish before the button's place on the screen is read.
    waitFor([] { return false; }, 100);
    click(window()->form()->addFolderButton());
    QFileDialog* dialog = nullptr;
    // The dialog is created in answer to the click, so it is looked up on each attempt until it
    // exists and is visible. The fatal check guarantees a valid pointer afterwards.
    ASSERT_TRUE(waitFor([&] {
        dialog = window()->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    // The dialog shows its folders as a list or as details, whichever it last used.
    QAbstractItemView* list = nullptr;
    for (const char* name : {"listView", "treeView"}) {
        auto* view = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name));
        ASSERT_TRUE(view) << name;
        // Both views must allow a selection of several folders, since either may be the one the
        // user sees. Only the visible one is used below.
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection) << name;
        if (view->isVisible()) list = view;
    }
    ASSERT_TRUE(list);
    // Null if the view's model is of another type, for example a proxy; the indexes made below
    // must come from the view's own model to be selectable in it.
    auto* files = qobject_cast<QFileSystemModel*>(list->model());
    ASSERT_TRUE(files);
    // QFileSystemModel reads folders in the background. The three rows are alpha, beta and gamma,
    // so the tree's root must hold nothing else.
    ASSERT_TRUE(waitFor([&] { return files->rowCount(list->rootIndex()) == 3; }));
    // Two folders selected together, as Ctrl+click does; then Return, as the user would.
    for (const char* name : {"alpha", "beta"})
        list->selectionModel()->select(files->index(QString::fromStdString(tree_.path(name))),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(dialog->selectedFiles().size(), 2);
    press("Return");
    EXPECT_TRUE(waitFor([&] { return !model_->excludedPaths().empty(); }));
    // Both folders were added in a single call to the model, hence one configuration change and
    // not two.
    EXPECT_EQ(model_->excludedPaths(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(configChanges, 1);
}

}  // namespace
}  // namespace nuvra::app
