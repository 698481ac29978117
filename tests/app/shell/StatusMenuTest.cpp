/*
 * Checks the tray menu without an application behind it: the menu is given callbacks that read a
 * fake's fields and callbacks that note their own name in the fake's list. A test sets the fields,
 * has the menu read them through `refresh` or by opening it, and then inspects the `QAction`
 * objects. The shortcut and the index problem take the other path: they are pushed in by setters
 * and checked with no refresh between. The fake is declared before the menu in each test, so it
 * outlives the callbacks that point into it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "present/L10n.h"
#include "settings/Shortcut.h"
#include "shell/StatusMenu.h"

namespace nuvra::app {
namespace {

using Item = StatusMenu::Item;

// Expected texts are looked up by key, so the tests pin which message an item carries and not its
// wording.
QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

// The menu's state as the application would report it, changeable between openings.
struct FakeApplication {
    // Without a value the count item shows the indexing text instead of a number.
    std::optional<int64_t> count;
    bool limited = false;
    bool canRescan = false;
    bool login = false;
    std::vector<std::string> calls;

    // The callbacks hold `this` and read the fields when called, so a later change is seen, but
    // the object must stay where it is while a menu uses it.
    StatusMenuState state() {
        return {.indexedCount = [this] { return count; },
                .limited = [this] { return limited; },
                .canRescan = [this] { return canRescan; },
                .launchesAtLogin = [this] { return login; }};
    }
    StatusMenuActions actions() {
        // The inner callback keeps only the pointer to the name, which is fine for string literals
        // because they live as long as the program.
        auto record = [this](const char* name) { return [this, name] { calls.push_back(name); }; };
        return {.showSearch = record("showSearch"),
                .openPermissions = record("openPermissions"),
                .rescan = record("rescan"),
                .toggleLogin = record("toggleLogin"),
                .showSettings = record("showSettings"),
                .quit = record("quit")};
    }
};

// Opens the menu the way the tray does, so the refresh runs from the menu's own signal.
void open(StatusMenu& menu) {
    // `popup` returns at once, where `exec` would wait for the user; hiding the menu afterwards
    // makes the next call a new opening.
    menu.menu()->popup(QPoint(10, 10));
    menu.menu()->hide();
}

TEST(StatusMenuTest, TwelveItemsInOrderWithTheirTextsAndActions) {
    FakeApplication application;
    StatusMenu menu(application.state(), application.actions());
    const QList<QAction*> actions = menu.menu()->actions();
    // An assertion and not an expectation, because the loop below indexes all twelve places.
    // Hidden items count too, since `actions()` lists them.
    ASSERT_EQ(actions.size(), 12);
    // An empty entry stands for a separator: places 3, 7 and 10.
    const std::vector<std::optional<Item>> order = {
        Item::hotKeyFailed, Item::indexProblem, Item::open,  std::nullopt, Item::count,  Item::limited,
        Item::rescan,       std::nullopt,       Item::login, Item::settings, std::nullopt, Item::quit};
    for (int i = 0; i < 12; ++i) {
        if (order[i])
            EXPECT_EQ(actions[i], menu.item(*order[i])) << i;
        else
            EXPECT_TRUE(actions[i]->isSeparator()) << i;
    }
    EXPECT_EQ(menu.item(Item::hotKeyFailed)->text(), text("menu.hotkeyFailed"));
    EXPECT_FALSE(menu.item(Item::hotKeyFailed)->isEnabled());
    // Qt draws what follows the tab in the shortcut column. No `setHotKey` has run yet, so a new
    // menu already names the default.
    EXPECT_EQ(menu.item(Item::open)->text(), text("menu.open") + "\tSuper+Shift+F");
    EXPECT_EQ(menu.item(Item::limited)->text(), text("menu.limited"));
    EXPECT_EQ(menu.item(Item::rescan)->text(), text("menu.rescan"));
    EXPECT_EQ(menu.item(Item::login)->text(), text("menu.loginItem"));
    EXPECT_TRUE(menu.item(Item::login)->isCheckable());
    EXPECT_EQ(menu.item(Item::settings)->text(), text("menu.settings"));
    EXPECT_EQ(menu.item(Item::settings)->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(menu.item(Item::quit)->text(), text("menu.quit"));
    EXPECT_EQ(menu.item(Item::quit)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    application.canRescan = true;  // a disabled item does nothing when triggered
    // The menu does not watch the field; without this the rescan item would stay disabled and its
    // trigger would record nothing.
    menu.refresh();
    // The limited item is triggered while hidden, as `limited` is false: hiding an action does not
    // stop `trigger()`, disabling it does.
    const std::map<Item, std::string> expected = {{Item::open, "showSearch"},       {Item::limited, "openPermissions"},
                                                  {Item::rescan, "rescan"},         {Item::login, "toggleLogin"},
                                                  {Item::settings, "showSettings"}, {Item::quit, "quit"}};
    for (const auto& [item, call] : expected) {
        // Emptied each time, so the comparison also catches an item that calls two actions.
        application.calls.clear();
        menu.item(item)->trigger();
        EXPECT_EQ(application.calls, std::vector<std::string>{call}) << call;
    }
    application.calls.clear();
    // These three only inform, so triggering them must reach no callback.
    menu.item(Item::count)->trigger();
    menu.item(Item::hotKeyFailed)->trigger();
    menu.item(Item::indexProblem)->trigger();
    EXPECT_TRUE(application.calls.empty());
    // The index's problem line is there only while there is one.
    EXPECT_FALSE(menu.item(Item::indexProblem)->isVisible());
    menu.setIndexProblem(QStringLiteral("Can't save"));
    EXPECT_TRUE(menu.item(Item::indexProblem)->isVisible());
    EXPECT_FALSE(menu.item(Item::indexProblem)->isEnabled());
    // An empty text withdraws the problem and hides the line.
    menu.setIndexProblem(QString());
    EXPECT_FALSE(menu.item(Item::indexProblem)->isVisible());
}

// One menu serves all the cases, so an opening must also undo what the one before it showed:
// `limited` goes false, true, false, true.
TEST(StatusMenuTest, EachOpeningShowsTheIndexStateOfThatMoment) {
    FakeApplication application;
    StatusMenu menu(application.state(), application.actions());
    struct Case {
        const char* what;
        std::optional<int64_t> count;
        bool limited;
        bool canRescan;
        bool login;
        QString countText;
    };
    const Case cases[] = {
        {.what = "no index yet",
         .count = std::nullopt,
         .limited = false,
         .canRescan = false,
         .login = false,
         .countText = text("menu.indexing")},
        {.what = "loading a limited index",
         .count = std::nullopt,
         .limited = true,
         .canRescan = false,
         .login = true,
         .countText = text("menu.indexing")},
        {.what = "ready",
         .count = 1234567,
         .limited = false,
         .canRescan = true,
         .login = true,
         .countText = QString::fromStdString(L10n::text("menu.indexed", {"1,234,567"}))},
        {.what = "rescanning a limited index",
         .count = 12,
         .limited = true,
         .canRescan = false,
         .login = false,
         .countText = QString::fromStdString(L10n::text("menu.indexed", {"12"}))},
    };
    for (const Case& c : cases) {
        // Only the fake changes here; the opening below has to fetch the values itself.
        application.count = c.count;
        application.limited = c.limited;
        application.canRescan = c.canRescan;
        application.login = c.login;
        open(menu);
        // The number is grouped in thousands: 1234567 reads 1,234,567, while 12 stays as it is.
        EXPECT_EQ(menu.item(Item::count)->text(), c.countText) << c.what;
        EXPECT_FALSE(menu.item(Item::count)->isEnabled()) << c.what;
        EXPECT_EQ(menu.item(Item::limited)->isVisible(), c.limited) << c.what;
        EXPECT_EQ(menu.item(Item::rescan)->isEnabled(), c.canRescan) << c.what;
        EXPECT_EQ(menu.item(Item::login)->isChecked(), c.login) << c.what;
    }
}

TEST(StatusMenuTest, TheWarningShowsWhileNoHotKeyIsRegisteredAndTheOpenItemNamesTheShortcut) {
    FakeApplication application;
    StatusMenu menu(application.state(), application.actions());
    EXPECT_FALSE(menu.item(Item::hotKeyFailed)->isVisible());
    menu.setHotKey(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, /*registered=*/false);
    EXPECT_TRUE(menu.item(Item::hotKeyFailed)->isVisible());
    // Key code 49 with these modifiers must read Ctrl+Alt+␣ in the open item, and the successful
    // registration clears the warning.
    menu.setHotKey(49, Shortcut::ctrl | Shortcut::alt, /*registered=*/true);
    EXPECT_FALSE(menu.item(Item::hotKeyFailed)->isVisible());
    EXPECT_EQ(menu.item(Item::open)->text(), text("menu.open") + "\tCtrl+Alt+␣");
}

TEST(StatusMenuTest, WithoutATrayHostTheMenuStillExistsAndNothingFails) {
    FakeApplication application;
    StatusMenu menu(application.state(), application.actions());
    EXPECT_FALSE(menu.showInTray());  // the offscreen platform has no tray
    EXPECT_EQ(menu.trayIcon(), nullptr);
    // The items work through the menu alone, so the action still arrives with no tray icon.
    menu.item(Item::open)->trigger();
    EXPECT_EQ(application.calls, std::vector<std::string>{"showSearch"});
}

}  // namespace
}  // namespace nuvra::app
