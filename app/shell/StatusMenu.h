#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace nuvra::app {

// What the tray menu shows, asked afresh each time it opens. The application fills these in; a field
// left empty reads as "nothing yet" (no count, not limited, no rescan, not launching at login).
struct StatusMenuState {
    std::function<std::optional<int64_t>()> indexedCount;  // live entries; absent while no index is loaded
    std::function<bool()> limited;                         // the index runs without whole-disk access
    std::function<bool()> canRescan;                       // an index is ready and no rescan is running
    std::function<bool()> launchesAtLogin;
};

// What the menu's items do; each empty one does nothing.
struct StatusMenuActions {
    std::function<void()> showSearch;
    std::function<void()> openPermissions;
    std::function<void()> rescan;
    std::function<void()> toggleLogin;
    std::function<void()> showSettings;
    std::function<void()> quit;
};

// The tray icon's menu, top to bottom: the hot key failure warning (hidden while a hot key is
// registered), the index's last problem (hidden while there is none), Open Search with the global shortcut, a separator, the indexed count, the limited-access
// item (only in limited mode), Rebuild Index, a separator, Launch at Login (checked when enabled),
// Settings, a separator, Quit.
class StatusMenu {
public:
    enum class Item { hotKeyFailed, indexProblem, open, count, limited, rescan, login, settings, quit };

    StatusMenu(StatusMenuState state, StatusMenuActions actions);
    ~StatusMenu();
    StatusMenu(const StatusMenu&) = delete;
    StatusMenu& operator=(const StatusMenu&) = delete;

    // The shortcut the open item shows, and whether it is registered (the warning is shown when not).
    void setHotKey(uint32_t keyCode, uint32_t modifiers, bool registered);
    // What the index could not do, shown as a line at the top; empty hides it.
    void setIndexProblem(const QString& problem);

    // Retitles the count, shows or hides the limited item, enables the rescan item and checks the login
    // item from the state. Runs each time the menu is about to open.
    void refresh();

    // Puts the icon in the desktop's tray. False, with one log line, when no tray host runs: the hot key
    // and `nuvra --show` still reach the panel.
    bool showInTray();

    QMenu* menu() const { return menu_.get(); }
    QAction* item(Item which) const;
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }

private:
    StatusMenuState state_;
    StatusMenuActions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* items_[9] = {};
};

}  // namespace nuvra::app
