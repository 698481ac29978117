#pragma once

#include <QAction>
#include <atomic>
#include <memory>
#include <string>

#include "TempTree.h"
#include "live/IndexManager.h"
#include "panel/SearchPanel.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/StatusMenu.h"

namespace nuvra::app::test {

// The application in process on a tree of its own: settings in memory, and its socket, autostart
// folder and index file beside the tree in a temporary folder, with whole-disk access as the test says.
// A test writes the tree (under "tree/") before `launch`.
struct TestApplication {
    nuvra::test::TempTree home;
    MemoryKeyValueStore settings;
    std::atomic<bool> access{true};
    std::string indexPath;  // empty: index.nuvra in the temporary folder
    std::unique_ptr<AppDelegate> delegate;

    explicit TestApplication(bool finishedOnboarding = true, bool granted = true) {
        home.mkdir("tree");
        home.mkdir("autostart");
        SettingsPreferences::registerDefaults(settings);
        settings.set(SettingsPreferences::didFinishOnboarding, finishedOnboarding);
        access = granted;
    }

    AppDelegate& launch() {
        AppDelegate::Options options;
        options.indexRoot = home.path("tree");
        options.indexPath = indexPath.empty() ? home.path("index.nuvra") : indexPath;
        options.socketPath = home.path("nuvra.socket");
        options.autostartFolder = home.path("autostart");
        options.fullDiskAccess = [this] { return access.load(); };
        delegate = std::make_unique<AppDelegate>(settings, std::move(options));
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    bool ready() const {
        return delegate->manager() && delegate->manager()->state() == IndexState::ready &&
               delegate->manager()->store() != nullptr;
    }
    SearchPanel& panel() { return delegate->panel(); }
    QAction* item(StatusMenu::Item which) { return delegate->statusMenu()->item(which); }
};

}  // namespace nuvra::app::test
