#include "panel/PanelIndexListener.h"

#include "panel/SearchViewController.h"

namespace nuvra::app {

void PanelIndexListener::stateChanged(IndexState) {
    // Without a store the progress refresh brings the indexing placeholder back.
    if (controller_) controller_->refreshProgress();
}

void PanelIndexListener::indexChanged() {
    if (controller_) controller_->indexChanged();
}

}  // namespace nuvra::app
