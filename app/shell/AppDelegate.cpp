/*
 * Starts the process, joins the tray menu, panel, settings, bus service and global shortcut
 * through callbacks, and takes them down in a fixed order. applicationDidFinishLaunching() first
 * settles which process is the running instance; that one makes the panel, starts the bus and goes
 * on to finishLaunching(), at once or, when dormant, on a later show request. From then on
 * welcomeState_ decides whether a request opens the panel or the welcome. The callbacks look up
 * manager_ when they run, since the index may start long after they were made.
 */
#include "shell/AppDelegate.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>

#include "bus/BusService.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "index/Pinyin.h"
#include "live/IndexManager.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "present/L10n.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindowController.h"
#include "settings/Shortcut.h"
#include "shell/AppIndexListener.h"
#include "shell/SingleInstance.h"
#include "shell/StatusMenu.h"
#include "shell/Uptime.h"
#include "system/AppLog.h"
#include "system/HotKey.h"
#include "system/MemoryTrim.h"
#include "system/Permissions.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"

namespace nuvra::app {

namespace {

// Serves both ways a shortcut can fail: at once in createHotKey(), or later through the key's
// onFailure.
void noteHotKeyFailure(uint32_t keyCode, uint32_t modifiers, const std::string& why) {
    AppLog::note("global shortcut " + Shortcut::symbols(keyCode, modifiers) + " not registered: " + why);
}

}  // namespace

// quitContext_ is the context of the aboutToQuit connection, so the connection ends with the
// delegate and the lambda cannot run on a destroyed one. loginItem_ reads options_, not the
// parameter, which has been moved from by then; this relies on options_ being declared first.
AppDelegate::AppDelegate(KeyValueStore& settings, Options options)
    : settings_(settings),
      options_(std::move(options)),
      quitContext_(std::make_unique<QObject>()),
      loginItem_(options_.autostartFolder),
      indexStateStartedAt_(uptimeSeconds()) {
    beep = [] { QApplication::beep(); };
    // Quit from the menu or a signal ends the event loop; the shortcut and the index are released
    // before the application object goes.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, quitContext_.get(),
                     [this] { applicationWillTerminate(); });
}

// Users go before what they use. The bus callbacks reach the manager and the panel, so the bus
// goes first; the settings controller clears a callback in its model, so it goes before the model.
// The listener and the panel are then cut off from the manager before it is destroyed. The
// terminate call does nothing if aboutToQuit has already run it.
AppDelegate::~AppDelegate() {
    applicationWillTerminate();
    bus_.reset();
    settingsController_.reset();
    settingsModel_.reset();
    if (listener_) listener_->detach();
    if (panel_) panel_->setManager(nullptr);
    manager_.reset();
    if (welcomeWindow_) {
        welcomeWindow_->setFinishing();
        delete welcomeWindow_;
    }
    statusMenu_.reset();
    instance_.reset();
    // Destroying a std::thread that is still joinable would end the process, so this waits for the
    // reading table to finish loading.
    if (pinyinWarmUp_.joinable()) pinyinWarmUp_.join();
}

void AppDelegate::quit() { QCoreApplication::exit(0); }

bool AppDelegate::hotKeyRegistered() const { return hotKey_ && hotKey_->registered(); }

// Answers true while welcomeState_ is still empty, that is, before finishLaunching() has filled
// it. Code that can run earlier, such as the bus's showSearch, therefore checks dormant_ too.
bool AppDelegate::onboardingFinished() const { return !welcomeState_ || welcomeState_->didFinishOnboarding; }

bool AppDelegate::hasFullDiskAccess() const {
    return options_.fullDiskAccess ? options_.fullDiskAccess() : Permissions::hasFullDiskAccess();
}

void AppDelegate::applicationDidFinishLaunching() {
    // The first search with Chinese names would otherwise wait for the reading table to load.
    pinyinWarmUp_ = std::thread([] {
        // On Linux the nice value belongs to the thread, so this lowers the warm-up alone and
        // leaves the main thread's priority as it is.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        Pinyin::shared();
    });

    instance_ = std::make_unique<SingleInstance>(options_.socketPath);
    // A secondary process returns before the panel, menu and shortcut exist, so those members stay
    // null in it and the teardown has to check for that.
    if (instance_->claim() == SingleInstance::Role::secondary) {
        secondaryInstance_ = true;
        QTimer::singleShot(SingleInstance::secondaryQuitDelayMs, QCoreApplication::instance(), [] { quit(); });
        return;
    }
    // The application lives on in the tray, so closing the settings or hiding the panel must not
    // end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Made only now: a second instance, gone half a second later, would build it for nothing and make
    // the user wait that much longer for the first one's panel.
    if (beforeFirstWindow) beforeFirstWindow();
    memoryTrim_ = std::make_unique<MemoryTrim>();
    panel_ = std::make_unique<SearchPanel>();
    // A session of typing leaves its searches' scratch in the allocator; the cached results stay.
    panel_->didHide = [this] { memoryTrim_->soon(); };
    instance_->onShow = [this] { reopenRequested(); };
    if (options_.busActivated && !settings_.boolean(SettingsPreferences::didFinishOnboarding)) {
        // The desktop's search started the application before its user ever did: no welcome, tray or
        // shortcut appears and the service answers nothing, until the user starts the application.
        dormant_ = true;
        instance_->onShow = [this] {
            dormant_ = false;
            instance_->onShow = [this] { reopenRequested(); };
            finishLaunching();
        };
        startBus();
        return;
    }
    startBus();
    finishLaunching();
}

// Runs before the index is started, so host.store returns null until there is a manager. It needs
// panel_, which is made before either call to this method.
void AppDelegate::startBus() {
    BusHost host;
    host.store = [this]() -> std::shared_ptr<const IndexStore> { return manager_ ? manager_->store() : nullptr; };
    host.indexPath = options_.indexPath.empty() ? applicationIndexPath() : options_.indexPath;
    host.showSearch = [this](const std::string& query) {
        if (dormant_ || !onboardingFinished()) return;
        panel_->showPanel(PanelSource::reopen);
        // Set from outside, the text is no edit of the field's: the search is asked for here.
        SearchField* field = panel_->controller().searchField();
        field->setText(QString::fromStdString(query));
        if (field->onChange) field->onChange();
    };
    bus_ = std::make_unique<BusService>(std::move(host));
    // Reads the stored flag rather than onboardingFinished(), which would answer true here because
    // welcomeState_ is not filled yet. Set before start(), so the service begins in the right
    // state.
    bus_->setAnswering(!dormant_ && settings_.boolean(SettingsPreferences::didFinishOnboarding));
    bus_->start();
}

// The order matters: the shortcut is created before the menu, which shows whether it registered,
// and welcomeState_ is filled before anything asks onboardingFinished().
void AppDelegate::finishLaunching() {
    const auto [keyCode, modifiers, fellBack] = SettingsPreferences::storedShortcut(settings_);
    if (fellBack)
        AppLog::note("the stored global shortcut (hotKeyCode=" +
                     std::to_string(settings_.integer(SettingsPreferences::hotKeyCode)) +
                     " hotKeyModifiers=" + std::to_string(settings_.integer(SettingsPreferences::hotKeyModifiers)) +
                     ") is no shortcut; using " + Shortcut::symbols(keyCode, modifiers));
    hotKey_ = createHotKey(keyCode, modifiers);
    buildMenu(keyCode, modifiers);
    panel_->controller().onSettings = [this] { presentSettings(); };
    panel_->controller().useSettings(&settings_);

    const bool granted = hasFullDiskAccess();
    welcomeState_ = WelcomeState{.didFinishOnboarding = settings_.boolean(SettingsPreferences::didFinishOnboarding),
                                 .skippedFullDiskAccess = settings_.boolean(SettingsPreferences::skippedFullDiskAccess),
                                 .granted = granted,
                                 .indexLimited = std::nullopt};
    // An empty result means the index is not to start yet; a value means start now, and tells
    // startIndex() whether to run limited.
    const std::optional<bool> startLimited = welcomeState_->launch();
    AppLog::launch(hotKeyRegistered(), granted, !welcomeState_->didFinishOnboarding);
    if (!welcomeState_->didFinishOnboarding) presentWelcome(granted);
    if (startLimited) startIndex(*startLimited);
    // Comes last, so that the request finds the welcome state and, if there is one, the welcome
    // window to bring forward.
    if (options_.showAtStart) reopenRequested();
}

// Reached from both aboutToQuit and the destructor; terminated_ lets the first call do the work.
void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    // Done before the shortcut is released: should ending the recording call registerHotKey(), the
    // key it creates is still unregistered below.
    if (settingsModel_) {
        settingsModel_->stopRefreshing();
        settingsModel_->cancelRecording();
    }
    permissionTimer_.reset();
    if (hotKey_) hotKey_->unregister();
    hotKey_.reset();
    if (manager_) manager_->stop();
}

// The state callbacks are asked again on each use instead of holding copies, so they follow the
// manager as it appears and changes. With no manager the count is empty and a rescan is not
// offered.
void AppDelegate::buildMenu(uint32_t keyCode, uint32_t modifiers) {
    StatusMenuState state;
    state.indexedCount = [this]() -> std::optional<int64_t> {
        // The local shared pointer keeps this store alive during the read, even if the manager
        // moves on to another one.
        const std::shared_ptr<const IndexStore> store = manager_ ? manager_->store() : nullptr;
        if (!store) return std::nullopt;
        return store->read([&] { return store->liveCount(); });
    };
    state.limited = [this] { return limited_; };
    state.canRescan = [this] {
        return manager_ && manager_->state() == IndexState::ready && !manager_->isRescanning();
    };
    state.launchesAtLogin = [this] { return loginItem_.enabled(); };
    StatusMenuActions actions;
    actions.showSearch = [this] { showSearch(); };
    actions.openPermissions = [this] { openPermissions(); };
    actions.rescan = [this] { rescan(); };
    actions.toggleLogin = [this] { toggleLogin(); };
    actions.showSettings = [this] { presentSettings(); };
    actions.quit = [] { quit(); };
    statusMenu_ = std::make_unique<StatusMenu>(std::move(state), std::move(actions));
    // Remembers the shortcut the menu names, so that a later failure can mark this same one as not
    // registered.
    menuKeyCode_ = keyCode;
    menuModifiers_ = modifiers;
    statusMenu_->setHotKey(keyCode, modifiers, hotKeyRegistered());
    statusMenu_->showInTray();
}

// Works as a toggle: a panel that is visible, active and not fading out is hidden, and in any
// other case it is shown. One that is open behind another window therefore comes forward instead
// of closing.
void AppDelegate::handleHotKey() {
    if (!onboardingFinished()) {
        // The shortcut ends the welcome and opens the panel, as Start does.
        finishWelcome(PanelSource::hotkey);
        return;
    }
    // A panel that is fading out comes back rather than staying gone.
    if (panel_->isVisible() && panel_->isActiveWindow() && !panel_->hiding())
        panel_->hidePanel(PanelSource::hotkey);
    else
        panel_->showPanel(PanelSource::hotkey);
}

// During the welcome a request brings its window forward; if that window does not exist, nothing
// happens.
void AppDelegate::showOrWelcome(PanelSource source) {
    if (onboardingFinished())
        panel_->showPanel(source);
    else if (welcomeWindow_)
        welcomeWindow_->present();
}

void AppDelegate::showSearch() { showOrWelcome(PanelSource::menu); }

void AppDelegate::reopenRequested() {
    AppLog::reopenRequested();
    showOrWelcome(PanelSource::reopen);
}

void AppDelegate::openPermissions() {
    // There is no settings pane that opens a sandbox to the user's files: the user runs the command.
    const std::string command = Permissions::grantCommand();
    // With no command to offer, the clipboard is left as it was and no message appears.
    if (command.empty()) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(command));
    QSystemTrayIcon* tray = statusMenu_ ? statusMenu_->trayIcon() : nullptr;
    if (tray && tray->isVisible())
        tray->showMessage(QString::fromStdString(L10n::text("welcome.permission")),
                          QString::fromStdString(L10n::text("welcome.permission.waiting") + "\n" + command));
    else
        AppLog::note("whole-disk reading: run " + command);
}

void AppDelegate::rescan() {
    if (manager_) manager_->rescan();
}

void AppDelegate::toggleLogin() {
    std::string error;
    // The new value is the opposite of what loginItem_ reports now, not of what the menu last
    // showed.
    if (!loginItem_.setEnabled(!loginItem_.enabled(), &error)) {
        AppLog::note("launch at login: " + error);
        if (beep) beep();
    }
    // Runs after a failure too, so the menu goes back to the real state.
    menuWillOpen();
}

void AppDelegate::menuWillOpen() {
    if (statusMenu_) statusMenu_->refresh();
}

void AppDelegate::presentSettings() {
    // A secondary instance has no panel and so opens no settings.
    if (!panel_) return;
    panel_->hidePanel(PanelSource::settings);
    if (onPresentSettings) {
        onPresentSettings();
        return;
    }
    // Model and window are made once and kept, so a second call goes straight to present().
    if (!settingsController_) {
        SettingsModel::Options options;
        options.loginItem = loginItem_;
        options.fullDiskAccess = options_.fullDiskAccess;
        settingsModel_ = std::make_unique<SettingsModel>(settings_, std::move(options));
        settingsModel_->manager = manager_.get();
        settingsModel_->onConfigChange = [this] { indexSettingsChanged(); };
        // Searches again with the current text, so the open results follow the changed setting.
        settingsModel_->onPinyinChange = [this] { panel_->controller().startSearch(/*preserveSelection=*/true); };
        settingsModel_->suspendHotKey = [this] { suspendHotKey(); };
        settingsModel_->registerHotKey = [this](uint32_t keyCode, uint32_t modifiers) {
            return registerHotKey(keyCode, modifiers);
        };
        // Made after the model is set up, because its constructor builds the window from the model
        // and sets the model's onContentChange.
        settingsController_ = std::make_unique<SettingsWindowController>(*settingsModel_);
    }
    settingsController_->present();
}

// The old shortcut is released first, so after a failure neither the old nor the new one works
// until another call succeeds. The menu's stored pair changes on success alone: if A is replaced
// by B and B fails, the menu still names A, marked as not registered.
bool AppDelegate::registerHotKey(uint32_t keyCode, uint32_t modifiers) {
    suspendHotKey();
    hotKey_ = createHotKey(keyCode, modifiers);
    const bool registered = hotKeyRegistered();
    if (registered) {
        menuKeyCode_ = keyCode;
        menuModifiers_ = modifiers;
        if (welcomeModel_) welcomeModel_->setShortcut(keyCode, modifiers);
    }
    if (statusMenu_) statusMenu_->setHotKey(menuKeyCode_, menuModifiers_, registered);
    return registered;
}

// Returns null when the key cannot be created, with the reason already logged. A key that is
// returned can still fail later; its onFailure then corrects the menu and tells the settings
// model, each if it exists by that time.
std::unique_ptr<HotKey> AppDelegate::createHotKey(uint32_t keyCode, uint32_t modifiers) {
    std::string failure;
    std::unique_ptr<HotKey> hotKey = HotKey::create(
        keyCode, modifiers, [this] { handleHotKey(); }, &failure);
    if (!hotKey) {
        noteHotKeyFailure(keyCode, modifiers, failure);
        return nullptr;
    }
    // The desktop's portal may still refuse a shortcut that the log, the menu and the recorder took as
    // registered.
    hotKey->onFailure = [this, keyCode, modifiers](const std::string& why) {
        noteHotKeyFailure(keyCode, modifiers, why);
        if (statusMenu_) statusMenu_->setHotKey(menuKeyCode_, menuModifiers_, /*registered=*/false);
        if (settingsModel_) settingsModel_->hotKeyRefused();
    };
    return hotKey;
}

// Does nothing when no key is held. Afterwards hotKeyRegistered() answers false until
// registerHotKey() succeeds.
void AppDelegate::suspendHotKey() {
    if (hotKey_) hotKey_->unregister();
    hotKey_.reset();
}

}  // namespace nuvra::app
