#include <QTimer>
#include <utility>

#include "bus/BusService.h"
#include "panel/SearchPanel.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "system/AppLog.h"
#include "system/Permissions.h"
#include "welcome/WelcomeModel.h"
#include "welcome/WelcomeWindow.h"

namespace nuvra::app {

namespace {

// How often the welcome looks for whole-disk access while it is up.
constexpr int permissionPollMs = 2000;

}  // namespace

void AppDelegate::presentWelcome(bool granted) {
    welcomeModel_ = std::make_shared<WelcomeModel>(granted, /*snapshot=*/false, &settings_);
    welcomeModel_->onStart = [this] { finishWelcome(PanelSource::welcome); };
    welcomeModel_->onSettings = [this] { presentSettings(); };
    welcomeWindow_ = new WelcomeWindow(*welcomeModel_, /*snapshot=*/false);
    // The window reads its model until its last moment, which may come after the delegate let go of it.
    QObject::connect(welcomeWindow_, &QObject::destroyed, [model = welcomeModel_] {});
    welcomeWindow_->present();
    permissionTimer_ = std::make_unique<QTimer>();
    QObject::connect(permissionTimer_.get(), &QTimer::timeout, permissionTimer_.get(), [this] { pollPermission(); });
    permissionTimer_->start(permissionPollMs);
}

void AppDelegate::pollPermission() {
    const bool granted = hasFullDiskAccess();
    if (welcomeModel_) {
        welcomeModel_->setGranted(granted);
        if (granted) welcomeModel_->setWaiting(false);
    }
    if (!welcomeState_) return;
    // Access that arrives during the welcome starts the complete index at once.
    if (const std::optional<bool> limited = welcomeState_->permissionDetected(granted)) startIndex(*limited);
}

void AppDelegate::finishWelcome(PanelSource source) {
    if (!welcomeState_ || welcomeState_->didFinishOnboarding) return;
    const std::optional<bool> first = welcomeState_->permissionDetected(hasFullDiskAccess());
    const std::optional<bool> second = welcomeState_->finish();
    settings_.set(SettingsPreferences::didFinishOnboarding, true);
    if (bus_) bus_->setAnswering(true);
    settings_.set(SettingsPreferences::skippedFullDiskAccess, welcomeState_->skippedFullDiskAccess);
    permissionTimer_.reset();
    if (welcomeWindow_) {
        // Start may have been pressed inside the window: it goes once that press is done with it.
        welcomeWindow_->setFinishing();
        welcomeWindow_->close();
        welcomeWindow_->deleteLater();
        welcomeWindow_ = nullptr;
    }
    welcomeModel_.reset();
    if (first)
        startIndex(*first);
    else if (second)
        startIndex(*second);
    panel_->showPanel(source);
}

}  // namespace nuvra::app
