/*
 * Builds the tray menu once and keeps it in step with the application through two sets of
 * callbacks, one asked for state and one run on clicks. The items are found again by their Item
 * value, which indexes items_. State that can be polled is read in refresh() just before the menu
 * opens, while the hot key and the index problem are pushed in by their setters and stay until the
 * next call. The tray icon is made only when showInTray() first finds a tray.
 */
#include "shell/StatusMenu.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>

#include "present/L10n.h"
#include "settings/Shortcut.h"
#include "shell/TrayIcon.h"
#include "system/AppLog.h"

namespace nuvra::app {

namespace {

QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

}  // namespace

StatusMenu::StatusMenu(StatusMenuState state, StatusMenuActions actions)
    : state_(std::move(state)), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    // Adds one item at the bottom of the menu, so the order of the calls below is the order on
    // screen. A null `action` makes a line that only informs.
    auto add = [this](Item which, const char* key, std::function<void()> StatusMenuActions::*action) {
        QAction* item = menu_->addAction(text(key));
        if (action) {
            QObject::connect(item, &QAction::triggered, menu_.get(), [this, action] {
                // The callback is looked up at the click, so an empty one is simply skipped.
                if (actions_.*action) (actions_.*action)();
            });
        }
        items_[static_cast<int>(which)] = item;
        return item;
    };
    add(Item::hotKeyFailed, "menu.hotkeyFailed", nullptr)->setEnabled(false);
    add(Item::indexProblem, "menu.hotkeyFailed", nullptr)->setEnabled(false);
    add(Item::open, "menu.open", &StatusMenuActions::showSearch);
    menu_->addSeparator();
    add(Item::count, "menu.indexing", nullptr)->setEnabled(false);
    add(Item::limited, "menu.limited", &StatusMenuActions::openPermissions);
    add(Item::rescan, "menu.rescan", &StatusMenuActions::rescan);
    menu_->addSeparator();
    // A click flips the check mark by itself; the next refresh() sets it back to what the state
    // reports, so a failed change does not stay shown.
    add(Item::login, "menu.loginItem", &StatusMenuActions::toggleLogin)->setCheckable(true);
    add(Item::settings, "menu.settings", &StatusMenuActions::showSettings)
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    menu_->addSeparator();
    add(Item::quit, "menu.quit", &StatusMenuActions::quit)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

    setHotKey(Shortcut::defaultKeyCode, Shortcut::defaultModifiers, /*registered=*/true);
    // Hides the line and clears the title it was added with, which belongs to the hot key warning.
    setIndexProblem(QString());
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { refresh(); });
    refresh();
}

// Members go in reverse order of declaration, so the tray icon is destroyed before the menu it
// points to.
StatusMenu::~StatusMenu() = default;

QAction* StatusMenu::item(Item which) const { return items_[static_cast<int>(which)]; }

void StatusMenu::setHotKey(uint32_t keyCode, uint32_t modifiers, bool registered) {
    item(Item::hotKeyFailed)->setVisible(!registered);
    // The shortcut column shows the global shortcut as text only: as a QAction shortcut Qt would also
    // claim the keys inside the application, where the panel gives them other meanings.
    item(Item::open)
        ->setText(text("menu.open") + QLatin1Char('\t') +
                  QString::fromStdString(Shortcut::symbols(keyCode, modifiers)));
}

void StatusMenu::setIndexProblem(const QString& problem) {
    item(Item::indexProblem)->setText(problem);
    item(Item::indexProblem)->setVisible(!problem.isEmpty());
}

void StatusMenu::refresh() {
    const std::optional<int64_t> count = state_.indexedCount ? state_.indexedCount() : std::nullopt;
    item(Item::count)
        ->setText(count ? QString::fromStdString(L10n::counted("menu.indexed", *count)) : text("menu.indexing"));
    item(Item::limited)->setVisible(state_.limited && state_.limited());
    item(Item::rescan)->setEnabled(state_.canRescan && state_.canRescan());
    // setChecked() does not emit triggered, so this cannot run toggleLogin.
    item(Item::login)->setChecked(state_.launchesAtLogin && state_.launchesAtLogin());
}

bool StatusMenu::showInTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        AppLog::note("no system tray; the panel opens with the shortcut or `nuvra --show`");
        return false;
    }
    if (!tray_) {
        tray_ = std::make_unique<QSystemTrayIcon>(trayIconImage());
        tray_->setToolTip(QStringLiteral("Nuvra"));
        // The tray does not take ownership of the menu; menu_ keeps it.
        tray_->setContextMenu(menu_.get());
        // A left click opens the menu too: some trays send only activation and never show a context menu.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, menu_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
                         });
    }
    tray_->show();
    return true;
}

}  // namespace nuvra::app
