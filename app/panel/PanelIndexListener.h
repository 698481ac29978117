#pragma once

#include "live/IndexListener.h"

namespace nuvra::app {

class SearchViewController;

// Passes the index manager's reports to the panel. Runs on the Qt executor, so it reads and clears
// its controller on the main thread only; the controller's owner detaches it before destroying it.
class PanelIndexListener final : public IndexListener {
public:
    explicit PanelIndexListener(SearchViewController* controller) : controller_(controller) {}
    void detach() { controller_ = nullptr; }

    void stateChanged(IndexState state) override;
    void indexChanged() override;

private:
    SearchViewController* controller_;
};

}  // namespace nuvra::app
