#pragma once

#include <functional>
#include <memory>

#include "live/IndexListener.h"

namespace nuvra::app {

// The index manager takes one listener; the application hears its state changes and the end of a
// rescan, the panel everything. Runs on the Qt executor: the owner clears the state handler (detach) on the main
// thread before it goes, so reports still queued behind it find nobody.
class AppIndexListener final : public IndexListener {
public:
    AppIndexListener(std::shared_ptr<IndexListener> panel, std::function<void(IndexState)> onState,
                     std::function<void()> onRescanFinished)
        : panel_(std::move(panel)), onState_(std::move(onState)), onRescanFinished_(std::move(onRescanFinished)) {}
    void detach() {
        onState_ = nullptr;
        onRescanFinished_ = nullptr;
    }

    // The application's handler decides when the panel hears of the change (it refreshes the progress
    // between the log line and showing the panel).
    void stateChanged(IndexState state) override {
        if (onState_) onState_(state);
    }
    void rescanStarted() override { panel_->rescanStarted(); }
    void rescanFinished() override {
        panel_->rescanFinished();
        if (onRescanFinished_) onRescanFinished_();
    }
    void storeReplaced(const std::shared_ptr<const IndexStore>& store) override { panel_->storeReplaced(store); }
    void indexChanged() override { panel_->indexChanged(); }
    void batchApplied(const ApplySummary& summary) override { panel_->batchApplied(summary); }
    void eventSourceChanged(const std::string& source) override { panel_->eventSourceChanged(source); }
    void failed(IndexFailure failure, const std::string& reason) override { panel_->failed(failure, reason); }

private:
    std::shared_ptr<IndexListener> panel_;
    std::function<void(IndexState)> onState_;
    std::function<void()> onRescanFinished_;
};

}  // namespace nuvra::app
