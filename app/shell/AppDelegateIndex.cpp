#include <memory>

#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/FooterBar.h"
#include "panel/PanelIndexListener.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "scan/IndexConfig.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/AppIndexListener.h"
#include "shell/IndexProblem.h"
#include "shell/StatusMenu.h"
#include "shell/Uptime.h"
#include "system/AppLog.h"
#include "system/MemoryTrim.h"
#include "system/QtExecutor.h"

namespace nuvra::app {

IndexConfig AppDelegate::indexConfig(bool limited) const {
    IndexConfig config = SettingsPreferences::indexConfig(limited, settings_);
    if (!options_.indexRoot.empty()) config = config.withChosenRoot(IndexConfig::normalizedRoot(options_.indexRoot));
    return config;
}

void AppDelegate::startIndex(bool limited) {
    // One manager for the life of the process; later setting changes go through updateConfig.
    if (manager_) return;
    limited_ = limited;
    listener_ = std::make_shared<AppIndexListener>(
        panel_->listener(), [this](IndexState state) { indexStateChanged(state); }, [this] { rescanFinished(); },
        [this](IndexFailure failure, const std::string& reason) { indexFailed(failure, reason); });
    listener_->onDrives = [this](const DriveChange& change) {
        SettingsPreferences::followMovedDrives(settings_, change.moved);
    };
    const std::string path = options_.indexPath.empty() ? applicationIndexPath() : options_.indexPath;
    manager_ = std::make_unique<IndexManager>(indexConfig(limited), path, IndexManager::Options(), listener_,
                                              std::make_shared<QtExecutor>());
    panel_->setManager(manager_.get());
    if (settingsModel_) settingsModel_->manager = manager_.get();
    SearchViewController& controller = panel_->controller();
    controller.setState(StateView::State::indexing);
    if (SearchInput* input = controller.searchField()->input(); input->isEnabled()) input->setFocus();
    indexStateStartedAt_ = uptimeSeconds();
    manager_->start();
}

void AppDelegate::indexSettingsChanged() {
    if (manager_) manager_->updateConfig(indexConfig(limited_));
}

void AppDelegate::indexStateChanged(IndexState state) {
    if (!manager_) return;
    const double now = uptimeSeconds();
    const std::shared_ptr<const IndexStore> store = manager_->store();
    const int64_t entries = store ? store->read([&] { return store->liveCount(); }) : manager_->scannedCount();
    AppLog::indexState(text(state), entries, now - indexStateStartedAt_);
    indexStateStartedAt_ = now;
    panel_->listener()->stateChanged(state);
    if (!store) panel_->controller().setState(StateView::State::indexing);
    // Only a build without a usable saved index reports scanning (a rescan stays ready): the panel
    // comes up so the user sees the progress, unless the welcome window still has the stage.
    if (state == IndexState::scanning && onboardingFinished()) panel_->showPanel(PanelSource::indexing);
    // Loading or scanning freed its buffers; the ready index is what stays.
    if (state == IndexState::ready) memoryTrim_->soon();
    // The scan that replaced a damaged index file is done; a problem heard since stays on show.
    if (state == IndexState::ready && lastIndexFailure_.starts_with(text(IndexFailure::damagedIndex))) {
        if (statusMenu_) statusMenu_->setIndexProblem(QString());
        lastIndexFailure_.clear();
    }
}

void AppDelegate::rescanFinished() {
    if (!manager_) return;
    const std::shared_ptr<const IndexStore> store = manager_->store();
    AppLog::rescanFinished(store ? store->read([&] { return store->liveCount(); }) : 0);
    // The scan's output and the store it replaced are gone.
    memoryTrim_->soon();
    // A rebuilt index starts afresh; what still fails is reported again.
    if (statusMenu_) statusMenu_->setIndexProblem(QString());
    lastIndexFailure_.clear();
}

void AppDelegate::indexFailed(IndexFailure failure, const std::string& reason) {
    if (!manager_) return;
    // A save that keeps failing is tried again at every trigger: the user hears of it once.
    std::string said = std::string(text(failure)) + ": " + reason;
    if (said == lastIndexFailure_) return;
    lastIndexFailure_ = said;
    AppLog::note("index " + said);
    const std::string problem = indexProblemText(failure, indexConfig(limited_).rootPath());
    if (statusMenu_) statusMenu_->setIndexProblem(QString::fromStdString(problem));
    if (panel_->isVisible())
        panel_->controller().footer()->showToast(ToastKind::indexProblem, problem, /*snapshot=*/false);
}

}  // namespace nuvra::app
