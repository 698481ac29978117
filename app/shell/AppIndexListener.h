#pragma once

#include <functional>
#include <memory>
#include <string>

#include "live/CatchUp.h"
#include "live/IndexListener.h"
#include "system/AppLog.h"
#include "system/DriveNames.h"

namespace nuvra::app {

// The index manager takes one listener; the application hears its state changes, the end of a rescan
// and its failures, the panel everything else. Runs on the Qt executor: the owner clears the state handler (detach) on
// the main thread before it goes, so reports still queued behind it find nobody.
class AppIndexListener final : public IndexListener {
public:
    AppIndexListener(std::shared_ptr<IndexListener> panel, std::function<void(IndexState)> onState,
                     std::function<void()> onRescanFinished,
                     std::function<void(IndexFailure, const std::string&)> onFailure)
        : panel_(std::move(panel)),
          onState_(std::move(onState)),
          onRescanFinished_(std::move(onRescanFinished)),
          onFailure_(std::move(onFailure)) {}
    void detach() {
        onDrives = nullptr;
        onState_ = nullptr;
        onRescanFinished_ = nullptr;
        onFailure_ = nullptr;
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
    // A start from the saved index says in the log how it caught up with the disk, or why it could not.
    void fullScanChosen(FullScanReason reason) override { AppLog::note(logLine(reason)); }
    void caughtUp(const CatchUpSummary& summary) override { AppLog::note(logLine(summary)); }
    void metadataChecked(const MetadataSummary& summary) override { AppLog::note(logLine(summary)); }
    // Drives coming and going are logged; the panel hears of their entries as of any batch.
    void drivesChanged(const DriveChange& change) override {
        for (const std::string& line : logLines(change)) AppLog::note(line);
        DriveNames::refresh();
        if (onDrives) onDrives(change);
    }
    // The application stores where a chosen drive moved to.
    std::function<void(const DriveChange&)> onDrives;
    // The application shows it in the menu and, while the panel is up, as a toast.
    void failed(IndexFailure failure, const std::string& reason) override {
        if (onFailure_) onFailure_(failure, reason);
    }

private:
    std::shared_ptr<IndexListener> panel_;
    std::function<void(IndexState)> onState_;
    std::function<void()> onRescanFinished_;
    std::function<void(IndexFailure, const std::string&)> onFailure_;
};

}  // namespace nuvra::app
