#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "live/IndexListener.h"
#include "panel/PanelSource.h"
#include "settings/WelcomeState.h"
#include "system/LoginItem.h"

class QObject;
class QTimer;

namespace nuvra {
class IndexConfig;
class IndexManager;
class KeyValueStore;
}  // namespace nuvra

namespace nuvra::app {

class AppIndexListener;
class BusService;
class HotKey;
class MemoryTrim;
class SearchPanel;
class SettingsModel;
class SettingsWindowController;
class SingleInstance;
class StatusMenu;
class WelcomeModel;
class WelcomeWindow;

struct AppDelegateOptions {
    std::string indexPath;                 // empty: the application's index file
    std::string indexRoot;                 // empty: the standard configuration, the whole disk; else this folder
    std::string socketPath;                // empty: the per-user single-instance socket
    std::string autostartFolder;           // empty: the user's XDG autostart folder
    std::function<bool()> fullDiskAccess;  // empty: Permissions::hasFullDiskAccess
    bool showAtStart = false;              // `nuvra --show` that found no running instance
    bool busActivated = false;             // started by the session bus for a caller of its service
};

// The application: one per process, on the main thread. It decides whether this process is the
// running instance, registers the global shortcut, builds the tray menu, runs the first-launch
// welcome, starts the index exactly once, and routes every request to show the panel (shortcut,
// menu, another instance, welcome, a first scan) to the one search panel.
class AppDelegate {
public:
    using Options = AppDelegateOptions;

    // `settings` must outlive the delegate and have its defaults registered.
    explicit AppDelegate(KeyValueStore& settings, Options options = Options());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The start-up sequence. A second instance only asks the first to show its panel and quits half a
    // second later.
    void applicationDidFinishLaunching();
    // Releases the shortcut and stops the index manager, which saves the index; runs once.
    void applicationWillTerminate();

    void handleHotKey();
    void showSearch();
    void reopenRequested();
    void openPermissions();
    void rescan();
    void toggleLogin();
    void menuWillOpen();
    // Hides the panel and opens the settings window, made on first use (or calls onPresentSettings
    // instead, when set).
    void presentSettings();

    // Replaces the global shortcut; false when it cannot be registered (the menu then says so).
    bool registerHotKey(uint32_t keyCode, uint32_t modifiers);
    // Releases the shortcut while the settings window records a new one.
    void suspendHotKey();
    // The index settings changed: the running manager takes the new configuration (no new manager).
    void indexSettingsChanged();

    // Ends the event loop: the menu's Quit, a termination signal, a fresh start. Not QCoreApplication::quit,
    // which first asks every window to close and stays when one refuses: the welcome window takes its
    // closing as Start, so quitting during the welcome would finish it and index instead.
    static void quit();

    // Runs once this process knows it is the running instance, before it makes its first window: the
    // desktop set-up (icon theme, fonts, appearance) that a second instance, leaving at once, never needs.
    std::function<void()> beforeFirstWindow;
    // Replaces the settings window, for tests that only need to know it was asked for.
    std::function<void()> onPresentSettings;
    // Sounds when launch at login cannot be switched.
    std::function<void()> beep;

    // Made by applicationDidFinishLaunching in the running instance; a second instance has none.
    SearchPanel& panel() { return *panel_; }
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    IndexManager* manager() const { return manager_.get(); }
    WelcomeWindow* welcomeWindow() const { return welcomeWindow_; }
    WelcomeModel* welcomeModel() const { return welcomeModel_.get(); }
    SettingsWindowController* settingsController() const { return settingsController_.get(); }
    const std::optional<WelcomeState>& welcomeState() const { return welcomeState_; }
    bool secondaryInstance() const { return secondaryInstance_; }
    bool hotKeyRegistered() const;
    bool limited() const { return limited_; }
    // Started by the bus before the user ever finished the welcome: nothing shows and nothing answers
    // until the user starts the application.
    bool dormant() const { return dormant_; }
    KeyValueStore& settings() const { return settings_; }

private:
    void finishLaunching();
    void startBus();
    bool onboardingFinished() const;
    bool hasFullDiskAccess() const;
    void showOrWelcome(PanelSource source);
    void buildMenu(uint32_t keyCode, uint32_t modifiers);
    std::unique_ptr<HotKey> createHotKey(uint32_t keyCode, uint32_t modifiers);
    void presentWelcome(bool granted);
    void pollPermission();
    void finishWelcome(PanelSource source);
    void startIndex(bool limited);
    IndexConfig indexConfig(bool limited) const;
    void indexStateChanged(IndexState state);
    void rescanFinished();
    // Logs the failure with its reason and shows it where the user looks.
    void indexFailed(IndexFailure failure, const std::string& reason);

    KeyValueStore& settings_;
    Options options_;
    // Declared first: destroyed last, the panel after everything that shows in it or reports to it, and
    // the trim, which the panel and the index listener ask for, after the panel.
    std::unique_ptr<MemoryTrim> memoryTrim_;
    std::unique_ptr<SearchPanel> panel_;
    std::unique_ptr<QObject> quitContext_;
    std::unique_ptr<StatusMenu> statusMenu_;
    std::unique_ptr<HotKey> hotKey_;
    std::shared_ptr<AppIndexListener> listener_;
    std::unique_ptr<IndexManager> manager_;
    std::unique_ptr<SingleInstance> instance_;
    // Declared after the manager and the panel, which its callers reach: it goes before them.
    std::unique_ptr<BusService> bus_;
    // Declared after the manager: the model reads it, so it goes first.
    std::unique_ptr<SettingsModel> settingsModel_;
    std::unique_ptr<SettingsWindowController> settingsController_;
    LoginItem loginItem_;
    std::unique_ptr<QTimer> permissionTimer_;
    std::shared_ptr<WelcomeModel> welcomeModel_;
    WelcomeWindow* welcomeWindow_ = nullptr;  // deletes itself later: it may be closing from its own button
    std::optional<WelcomeState> welcomeState_;
    std::thread pinyinWarmUp_;
    double indexStateStartedAt_;
    std::string lastIndexFailure_;  // what the user last heard went wrong, until a rescan (or the scan
                                    // that replaces a damaged index file) finishes
    uint32_t menuKeyCode_ = 0, menuModifiers_ = 0;
    bool secondaryInstance_ = false;
    bool dormant_ = false;
    bool limited_ = false;
    bool terminated_ = false;
};

}  // namespace nuvra::app
