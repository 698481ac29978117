/*
 * Drives real welcome windows inside the test process and checks what they show and which
 * callbacks they fire. A test builds a model, attaches counters where it needs them, then builds
 * the window on that model; later changes to the model must show in the window, and clicks and
 * keys must reach the model or its callbacks. Model and counters are declared before the window,
 * so they outlive it. Events are mostly delivered directly, without a window manager or real
 * keyboard.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <optional>

#include "chrome/ChromeButton.h"
#include "present/L10n.h"
#include "settings/Shortcut.h"
#include "welcome/WelcomeKeycap.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"

namespace nuvra::app {
namespace {

QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

struct Calls {
    int start = 0;
    int settings = 0;
};

// The callbacks keep a reference to calls, so it must live as long as the model may fire them.
// Clearing the counters later with calls = {} keeps the connection intact.
void connect(WelcomeModel& model, Calls& calls) {
    model.onStart = [&calls] { ++calls.start; };
    model.onSettings = [&calls] { ++calls.settings; };
}

// A user's close request is turned into the start callback and refused; the window stays until the
// application decides.
TEST(WelcomeWindowTest, ClosingMeansStartUntilTheApplicationClosesItItself) {
    WelcomeModel model(false, /*snapshot=*/false);
    Calls calls;
    connect(model, calls);
    WelcomeWindow window(model, /*snapshot=*/false);
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_EQ(calls.start, 1);
    EXPECT_TRUE(window.isVisible());

    // From here close() is let through, and it must not report a second start.
    window.setFinishing();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(calls.start, 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(WelcomeWindowTest, ReturnAndTheButtonsReachTheirCallbacks) {
    WelcomeModel model(false, /*snapshot=*/false);
    Calls calls;
    connect(model, calls);
    WelcomeWindow window(model, /*snapshot=*/false);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int starts;
    };
    // Both Enter keys start, the keypad's arriving with KeypadModifier set. Ctrl with Return does
    // not, nor does Space sent to the window itself.
    const Case cases[] = {
        {.key = Qt::Key_Return, .modifiers = Qt::NoModifier, .starts = 1},
        {.key = Qt::Key_Enter, .modifiers = Qt::KeypadModifier, .starts = 1},
        {.key = Qt::Key_Return, .modifiers = Qt::ControlModifier, .starts = 0},
        {.key = Qt::Key_Space, .modifiers = Qt::NoModifier, .starts = 0},
    };
    for (const Case& c : cases) {
        calls.start = 0;
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
        // sendEvent() delivers before it returns, so the counter can be read at once.
        QApplication::sendEvent(&window, &press);
        EXPECT_EQ(calls.start, c.starts) << c.key << " " << c.modifiers.toInt();
    }
    calls = {};
    window.startButton()->click();
    window.changeShortcutButton()->click();
    EXPECT_EQ(calls.start, 1);
    EXPECT_EQ(calls.settings, 1);
}

// Walks the block through its three states in order: not granted, waiting after a copy, granted.
// The caption changes for waiting and returns to the first text once granted.
TEST(WelcomeWindowTest, ThePermissionBlockFollowsTheModel) {
    WelcomeModel model(false, /*snapshot=*/false);
    WelcomeWindow window(model, /*snapshot=*/false);
    EXPECT_EQ(window.width(), WelcomeWindow::contentWidth);
    EXPECT_EQ(window.caption()->text(), text("welcome.permission.caption"));
    EXPECT_FALSE(window.copyButton()->isHidden());
    EXPECT_TRUE(window.grantedBadge()->isHidden());
    // Taken while the command is shown, as the reference for the shrink checked at the end.
    const int heightBefore = window.height();

    window.copyButton()->click();
    EXPECT_TRUE(model.waiting());
    EXPECT_EQ(window.caption()->text(), text("welcome.permission.waiting"));

    model.setGranted(true);
    EXPECT_TRUE(window.copyButton()->isHidden());
    EXPECT_FALSE(window.grantedBadge()->isHidden());
    EXPECT_EQ(window.caption()->text(), text("welcome.permission.caption"));
    EXPECT_EQ(window.width(), WelcomeWindow::contentWidth);
    EXPECT_LT(window.height(), heightBefore) << "the command line is gone, so the window shrinks to its content";
}

TEST(WelcomeWindowTest, TheKeycapsFollowTheShortcutAndTheHeldModifiers) {
    WelcomeModel model(false, /*snapshot=*/false);
    WelcomeWindow window(model, /*snapshot=*/false);
    // Asks the window for its caps on every call, because a model change may replace the widgets
    // and leave older pointers dangling. It also checks each cap's size on the way.
    auto caps = [&] {
        std::vector<std::pair<QString, bool>> shown;
        for (QWidget* view : window.keycaps()) {
            auto* cap = static_cast<WelcomeKeycap*>(view);
            shown.emplace_back(cap->text(), cap->held());
            EXPECT_EQ(cap->height(), WelcomeKeycap::capHeight);
            EXPECT_GE(cap->width(), WelcomeKeycap::capMinimumWidth);
        }
        return shown;
    };
    // The default shortcut has three caps, and Super lights just the first of them.
    model.setHeld(0x1000);  // Super
    EXPECT_EQ(caps(), (std::vector<std::pair<QString, bool>>{{"Super", true}, {"Shift", false}, {"F", false}}));
    // Two caps replace three. Super is still held here, but Alt with F1 does not contain it, so
    // nothing is lit.
    model.setShortcut(122, 0x800);
    EXPECT_EQ(caps(), (std::vector<std::pair<QString, bool>>{{"Alt", false}, {"F1", false}}));
}

// A window on screen rebuilds its key caps at every model change; however often that happens, the
// window must stay as high as a new one showing the same content, in both languages.
TEST(WelcomeWindowTest, AShownWindowKeepsTheHeightOfItsContentThroughEveryChange) {
    struct Change {
        const char* what;
        std::function<void(WelcomeModel&)> apply;
    };
    // The changes build on each other: each is applied to the model the previous one left, so the
    // grant arrives with the new shortcut set and the command already copied.
    const Change changes[] = {
        {"holding a modifier", [](WelcomeModel& model) { model.setHeld(Shortcut::super); }},
        {"letting it go", [](WelcomeModel& model) { model.setHeld(0); }},
        {"another shortcut", [](WelcomeModel& model) { model.setShortcut(49, Shortcut::ctrl | Shortcut::alt); }},
        {"copying the command", [](WelcomeModel& model) { model.openPermissions(); }},
        {"the grant", [](WelcomeModel& model) { model.setGranted(true); }},
    };
    for (const bool chinese : {false, true}) {
        L10n::setSnapshotChinese(chinese);
        WelcomeModel model(false, /*snapshot=*/false);
        WelcomeWindow window(model, /*snapshot=*/false);
        window.present();
        for (const Change& change : changes) {
            change.apply(model);
            // Lets posted layout and deferred-delete events run before the height is measured.
            QApplication::processEvents();
            // A second model is given the same state before its window exists, so that window
            // never goes through a change. Held modifiers are not copied: they affect lighting,
            // while the comparison is about height and number of caps.
            WelcomeModel same(model.granted(), /*snapshot=*/false);
            same.setShortcut(model.keyCode(), model.modifiers());
            same.setWaiting(model.waiting());
            WelcomeWindow fresh(same, /*snapshot=*/false);
            fresh.present();
            EXPECT_EQ(window.height(), fresh.height()) << change.what << (chinese ? " (Chinese)" : " (English)");
            EXPECT_EQ(window.keycaps().size(), fresh.keycaps().size()) << change.what;
            // A cap added to a window already on screen stays hidden until it is shown, which a
            // count alone would miss.
            for (QWidget* cap : window.keycaps()) EXPECT_TRUE(cap->isVisible()) << change.what;
        }
    }
    // The language choice is shared by the whole process, so it is lifted again for the tests that
    // follow.
    L10n::setSnapshotChinese(std::nullopt);
}

}  // namespace
}  // namespace nuvra::app

namespace nuvra::app {
namespace {

// Sends press and release to the same widget, even if the press moved the focus. Both halves
// matter: a Qt button clicks on Space at the release, while Tab moves the focus at the press.
bool sendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(target, &release);
    return press.isAccepted();
}

TEST(WelcomeWindowTest, TheButtonsTakeTheFocusWithTabShowItAndActOnSpaceAndReturn) {
    WelcomeModel model(false, /*snapshot=*/false);
    Calls calls;
    connect(model, calls);
    WelcomeWindow window(model, /*snapshot=*/false);
    window.show();
    // Without an active window QApplication::focusWidget() is null, and the steps below would have
    // no target.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.isActiveWindow());
    // It opens on Get Started, without a ring: nothing was chosen by the keyboard yet.
    EXPECT_EQ(QApplication::focusWidget(), window.startButton());
    EXPECT_FALSE(window.startButton()->showsFocusRing());

    struct Step {
        int key;
        ChromeButton* focused;
        // The calls after the key.
        int settings;
        int waiting;
        int starts;
    };
    // The counts are running totals, so each row also shows that its key did nothing else. In the
    // second, Return on the focused button opens the settings and leaves starts at 0, although
    // Return sent to the window means start. The fifth Tab wraps from the copy button round to the
    // start button.
    const Step steps[] = {
        {.key = Qt::Key_Tab, .focused = window.changeShortcutButton(), .settings = 0, .waiting = 0, .starts = 0},
        {.key = Qt::Key_Return, .focused = window.changeShortcutButton(), .settings = 1, .waiting = 0, .starts = 0},
        {.key = Qt::Key_Tab, .focused = window.copyButton(), .settings = 1, .waiting = 0, .starts = 0},
        {.key = Qt::Key_Space, .focused = window.copyButton(), .settings = 1, .waiting = 1, .starts = 0},
        {.key = Qt::Key_Tab, .focused = window.startButton(), .settings = 1, .waiting = 1, .starts = 0},
        {.key = Qt::Key_Return, .focused = window.startButton(), .settings = 1, .waiting = 1, .starts = 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        // The target is looked up anew at every step, since the previous Tab may have moved the
        // focus.
        sendKey(QApplication::focusWidget(), step.key);
        EXPECT_EQ(QApplication::focusWidget(), step.focused);
        EXPECT_TRUE(step.focused->showsFocusRing());
        EXPECT_EQ(calls.settings, step.settings);
        EXPECT_EQ(model.waiting() ? 1 : 0, step.waiting);
        EXPECT_EQ(calls.start, step.starts);
    }
    // A click takes the focus without a ring.
    QFocusEvent byMouse(QEvent::FocusIn, Qt::MouseFocusReason);
    // The start button already has the focus and its ring from the last step; the event's mouse
    // reason alone takes the ring away.
    QApplication::sendEvent(window.startButton(), &byMouse);
    EXPECT_FALSE(window.startButton()->showsFocusRing());
}

// Built as granted from the start, so the badge is the part of the permission block on show.
TEST(WelcomeWindowTest, TheKeyCapsAndTheGrantAreNamed) {
    WelcomeModel model(true, /*snapshot=*/false);
    WelcomeWindow window(model, /*snapshot=*/false);
    // The group reads as the whole shortcut in one name, while its children read as single caps in
    // the model's order.
    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(window.keycapGroup());
    EXPECT_EQ(group->text(QAccessible::Name),
              QString::fromStdString(Shortcut::symbols(model.keyCode(), model.modifiers())));
    // Fatal, because the loop below uses the child's index to look up the model's caps.
    ASSERT_EQ(group->childCount(), static_cast<int>(window.keycaps().size()));
    for (int i = 0; i < group->childCount(); ++i) {
        EXPECT_EQ(group->child(i)->role(), QAccessible::StaticText);
        EXPECT_EQ(group->child(i)->text(QAccessible::Name),
                  QString::fromStdString(model.keycaps()[static_cast<size_t>(i)].text));
    }
    QAccessibleInterface* granted = QAccessible::queryAccessibleInterface(window.grantedBadge());
    EXPECT_EQ(granted->role(), QAccessible::StaticText);
    EXPECT_EQ(granted->text(QAccessible::Name), text("welcome.permission.granted"));
}

}  // namespace
}  // namespace nuvra::app
