#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "panel/PanelSource.h"

namespace nuvra {
class IndexManager;
}

namespace nuvra::app {

class PanelIndexListener;
class SearchViewController;

// The floating search window: frameless, above other windows, centred on the screen under the
// pointer, shown with a fade and a short settle of its content, hidden with a quicker fade. It hides
// itself when it loses focus unless a menu or a drag holds it.
class SearchPanel : public QWidget {
public:
    SearchPanel();
    ~SearchPanel() override;

    SearchViewController& controller() { return *controller_; }
    // The listener to give the index manager (on a QtExecutor); the panel detaches it when it dies.
    std::shared_ptr<PanelIndexListener> listener() const { return listener_; }
    void setManager(IndexManager* manager);

    void showPanel(PanelSource source);
    void hidePanel(PanelSource source);
    bool hiding() const { return hiding_; }
    uint64_t animationGeneration() const { return generation_; }

    std::function<void()> didHide;  // after the fade, once the window is gone

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void hideIfInactive();

    std::unique_ptr<SearchViewController> controller_;
    std::shared_ptr<PanelIndexListener> listener_;
    uint64_t generation_ = 0;
    bool hiding_ = false;
};

}  // namespace nuvra::app
