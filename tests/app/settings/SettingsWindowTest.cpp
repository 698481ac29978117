/*
 * Builds the real settings window on an in-memory store and works it through its widgets: clicks,
 * synthetic key events and the accessibility interface. Clicks go from the form to the model and
 * into the store, and the tests then check that the form shows what the model really holds,
 * including after a failure. Events are sent directly to the widgets, so no keyboard focus from a
 * window system is needed for most tests. The theme is shared by the whole process, so a test that
 * changes it must put it back.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "TempTree.h"
#include "chrome/Theme.h"
#include "present/L10n.h"
#include "settings/FormButton.h"
#include "settings/KeyValueStore.h"
#include "settings/RecorderButton.h"
#include "settings/RemoveButton.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/SwitchControl.h"

namespace nuvra::app {
namespace {

using Paths = std::vector<std::string>;

// The localized text for a key in the current language, as a QString to compare with what widgets
// show.
QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

// A settings window over its own store and model. Declaration order matters: the controller uses
// the model and the model uses the store, so they are destroyed in that order. The callbacks
// capture this, so it must not be moved.
struct Window {
    Window(test::TempTree& tree, Paths excluded, std::string autostart = {}) {
        // Stored before the model is built, so the form starts with these folders already listed.
        settings.set(SettingsPreferences::userExcludedPaths, excluded);
        SettingsModel::Options options;
        options.loginItem = LoginItem(autostart.empty() ? tree.path("autostart") : autostart, "/x/nuvra");
        options.home = tree.root();
        options.fullDiskAccess = [this] { return granted; };
        model = std::make_unique<SettingsModel>(settings, std::move(options));
        model->onConfigChange = [this] { ++configChanges; };
        controller = std::make_unique<SettingsWindowController>(*model);
    }
    SettingsForm& form() const { return *controller->window()->form(); }
    // The paths as the form displays them, top to bottom. They are read from the labels at each
    // call because the rows are rebuilt when the list changes.
    std::vector<QString> shownPaths() const {
        std::vector<QString> shown;
        for (QLabel* label : form().excludedLabels()) shown.push_back(label->text());
        return shown;
    }

    bool granted = false;
    MemoryKeyValueStore settings;
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<SettingsWindowController> controller;
    int configChanges = 0;
};

TEST(SettingsWindowTest, TheWindowIsTitledAndKeepsItsSizeInEveryState) {
    test::TempTree tree;
    Window w(tree, {});
    SettingsWindow& window = *w.controller->window();
    EXPECT_EQ(window.windowTitle(), text("settings.title"));
    EXPECT_EQ(window.size(), QSize(540, 600));
    // Twelve more rows, then the changed permission row: the form scrolls its content and the
    // window stays at 540 by 600.
    for (int i = 0; i < 12; ++i) w.model->addFolders({tree.mkdir("f" + std::to_string(i))});
    w.granted = true;
    w.model->refresh();
    EXPECT_EQ(window.size(), QSize(540, 600));
}

TEST(SettingsWindowTest, ExcludedFoldersAreListedAbbreviatedAndRemovedOneByOne) {
    test::TempTree tree;
    const std::string a = tree.mkdir("a"), gone = tree.path("gone");
    Window w(tree, {a, gone});
    // The tree's root is the home, so both paths are shortened to start with a tilde, whether or
    // not the folder exists.
    EXPECT_EQ(w.shownPaths(), (std::vector<QString>{QStringLiteral("~/a"), QStringLiteral("~/gone")}));
    EXPECT_FALSE(w.form().emptyExcludedLabel());

    // The folder that no longer exists is removed like any other.
    w.form().removeButtons().at(1)->click();
    EXPECT_EQ(w.shownPaths(), (std::vector<QString>{QStringLiteral("~/a")}));
    EXPECT_EQ(w.configChanges, 1);
    // The remaining row is now at index 0. The buttons are fetched from the form again, since
    // those from before the removal may belong to rows that are gone.
    w.form().removeButtons().at(0)->click();
    EXPECT_TRUE(w.shownPaths().empty());
    ASSERT_TRUE(w.form().emptyExcludedLabel());
    EXPECT_EQ(w.form().emptyExcludedLabel()->text(), text("settings.noExcluded"));
    EXPECT_EQ(w.configChanges, 2);
    EXPECT_TRUE(w.settings.stringArray(SettingsPreferences::userExcludedPaths).empty());
    // The add button survives the rows being rebuilt.
    ASSERT_TRUE(w.form().addFolderButton());
    EXPECT_EQ(w.form().addFolderButton()->text(), text("settings.addFolder"));
}

TEST(SettingsWindowTest, SwitchesSendTheirStateToTheModelAndShowWhatReallyHappened) {
    test::TempTree tree;
    tree.write("blocked", "not a folder");
    // A file lies where the autostart folder should be, so writing the login entry must fail.
    Window w(tree, {}, tree.path("blocked"));
    SwitchControl* login = w.form().loginSwitch();
    login->click();
    // The click alone would leave the switch on; it has to return to the state the model reports,
    // with the reason in the note below it.
    EXPECT_FALSE(login->on()) << "the entry could not be written";
    EXPECT_FALSE(w.form().loginNote()->isHidden());
    EXPECT_NE(w.form().loginNote()->text().indexOf(QStringLiteral("nuvra.desktop")), -1);

    // Each of the four scope switches is a configuration change of its own. The last, index 3, is
    // the system folders, checked by its key below.
    for (size_t i = 0; i < 4; ++i) w.form().scopeSwitch(i)->click();
    EXPECT_EQ(w.configChanges, 4);
    EXPECT_TRUE(w.settings.boolean(SettingsPreferences::indexSystemDirs));
    // Pinyin starts on, so this click stores false and the space key afterwards stores true again.
    w.form().pinyinSwitch()->click();
    EXPECT_FALSE(w.settings.boolean(SettingsPreferences::pinyinEnabled));
    // Space on the focused switch, as the keyboard flips it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(w.form().pinyinSwitch(), &press);
    QApplication::sendEvent(w.form().pinyinSwitch(), &release);
    EXPECT_TRUE(w.settings.boolean(SettingsPreferences::pinyinEnabled));
}

TEST(SettingsWindowTest, ThePermissionRowOffersTheCommandOnlyUntilGranted) {
    test::TempTree tree;
    Window w(tree, {});
    EXPECT_EQ(w.form().permissionStatus()->text(), text("settings.notGranted"));
    EXPECT_FALSE(w.form().copyCommandButton()->isHidden());
    // Setting the flag alone changes nothing in the form; the refresh makes the model read it and
    // the form update its row.
    w.granted = true;
    w.model->refresh();
    EXPECT_EQ(w.form().permissionStatus()->text(), text("settings.granted"));
    EXPECT_TRUE(w.form().copyCommandButton()->isHidden());
}

TEST(SettingsWindowTest, TextsFollowTheAppearanceWhenItSwitches) {
    test::TempTree tree;
    // Sets a known starting point, since the colour read below depends on the theme at that
    // moment.
    Theme::setDark(false);
    Window w(tree, {});
    QLabel* status = w.form().permissionStatus();
    const QColor light = status->palette().color(QPalette::WindowText);
    Theme::setDark(true);
    // Lets events posted by the theme switch reach the label before its palette is read.
    QCoreApplication::processEvents();
    const QColor dark = status->palette().color(QPalette::WindowText);
    // This colour depends on the current theme, so it is taken while dark is still on. The light
    // theme is restored before the checks.
    const QColor wanted = Theme::secondaryLabel();
    Theme::setDark(false);
    EXPECT_NE(light, dark);
    EXPECT_EQ(dark, wanted);
}

}  // namespace
}  // namespace nuvra::app

namespace nuvra::app {
namespace {

TEST(SettingsWindowTest, ControlsAreNamedByTheirRows) {
    test::TempTree tree;
    // This path lies outside the home, so it is shown in full and the remove button's name
    // contains it unabbreviated.
    Window w(tree, {"/srv/media"});
    SettingsForm& f = w.form();
    // A control with the text keys of its row. The hint is null where the row has no fixed one to
    // compare; the recorder, for example, describes itself by its current shortcut.
    struct Named {
        QWidget* control;
        const char* name;
        const char* hint;
    };
    const Named named[] = {
        {f.loginSwitch(), "settings.login", nullptr},
        {f.pinyinSwitch(), "settings.pinyin", "settings.pinyinHint"},
        {f.scopeSwitch(0), "settings.scope.dependency", "settings.scope.dependencyHint"},
        {f.scopeSwitch(1), "settings.scope.packages", "settings.scope.packagesHint"},
        {f.scopeSwitch(2), "settings.scope.library", "settings.scope.libraryHint"},
        {f.scopeSwitch(3), "settings.scope.system", "settings.scope.systemHint"},
        {f.recorder(), "settings.shortcut", nullptr},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(n.control);
        EXPECT_EQ(iface->text(QAccessible::Name), text(n.name));
        // A screen reader reads the hint as the description, so the switch must carry the text
        // that sighted users see beside it.
        if (n.hint) EXPECT_EQ(iface->text(QAccessible::Description), text(n.hint));
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.loginSwitch())->role(), QAccessible::CheckBox);
    // The recorder says what it holds.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.recorder())->text(QAccessible::Description),
              f.recorder()->text());
    ASSERT_EQ(f.removeButtons().size(), 1u);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.removeButtons()[0])->text(QAccessible::Name),
              QStringLiteral("Remove /srv/media"));
}

TEST(SettingsWindowTest, EscapeAndCtrlWCloseAndReturnPressesTheFocusedButton) {
    test::TempTree tree;
    Window w(tree, {});
    SettingsWindow& window = *w.controller->window();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}}) {
        w.controller->present();
        ASSERT_TRUE(window.isVisible());
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        // The key goes to a switch inside the window, not to the window itself. The switch does
        // not use it, so it must still reach the window and close it.
        QApplication::sendEvent(w.form().pinyinSwitch(), &press);
        EXPECT_FALSE(window.isVisible()) << key;
    }
    // The loop left the window closed, so it is shown again; focus can only be given to a button
    // in an active window.
    w.controller->present();
    QApplication::setActiveWindow(&window);
    FormButton* copy = w.form().copyCommandButton();
    ASSERT_TRUE(copy->isVisibleTo(&window));
    copy->setFocus(Qt::TabFocusReason);
    // A known text first, so that the comparison below proves the button copied the command and
    // did not just find it there.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(copy, &enter);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), w.model->grantCommand());
    // Return must press the focused button only; unlike Escape, it leaves the window open.
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace nuvra::app
