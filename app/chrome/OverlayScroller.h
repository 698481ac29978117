#pragma once

#include <QScrollBar>
#include <functional>

class QTimer;

namespace nuvra::app {

// A slim scroll bar without arrows in the label colour, as the settings form and the result list draw it;
// restyled on an appearance switch by calling it again.
void styleSlimScrollBar(QScrollBar* bar);

// The result list's scroller: a slim bar laid over the right edge of its scroll area, so that the rows
// keep their width. It mirrors the area's own (hidden) vertical bar both ways, shows while the pointer
// is over the area or for a moment after the position changes, and reports when the user holds it.
class OverlayScroller : public QScrollBar {
public:
    static constexpr int barWidth = 12;
    static constexpr int lingerMs = 1200;

    OverlayScroller(QScrollBar* source, QWidget* area);

    // The pointer entered or left the area.
    void setPointerInside(bool inside);
    // Called with true when the user takes the bar, false when it is let go.
    std::function<void(bool)> onLiveScroll;

protected:
    void changeEvent(QEvent* event) override;

private:
    void sync();
    void reveal();
    void updateShown();

    QScrollBar* source_;
    QTimer* linger_;
    bool pointerInside_ = false;
};

}  // namespace nuvra::app
