#include <QApplication>
#include <QByteArray>
#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include "chrome/Motion.h"
#include "panel/PanelLayout.h"
#include "panel/ResultsView.h"
#include "system/FileUrl.h"
#include "system/IconProvider.h"

// The list under the pointer: hover, wheel scrolling, dragging rows out, the press before an open
// and the nudge at either end. Refreshes wait while a gesture runs, so rows never jump under the
// user's hand.

namespace nuvra::app {

namespace {

constexpr double hoverFadeSeconds = 0.08;
constexpr double pressSeconds = 0.08;
constexpr double pressedScale = 0.985;
constexpr double nudgeSeconds = 0.22;
constexpr double nudgeDistance = 9;

}  // namespace

void ResultsView::wheelEvent(QWheelEvent* event) {
    wheelScrolling_ = true;
    clearHover();
    switch (event->phase()) {
        case Qt::ScrollBegin:
        case Qt::ScrollUpdate:
        case Qt::ScrollMomentum:
            momentumScrolling_ = event->phase() == Qt::ScrollMomentum;
            break;
        case Qt::ScrollEnd:
        case Qt::NoScrollPhase:
            momentumScrolling_ = false;
            break;
    }
    scrollEnd_->start();
    QAbstractScrollArea::wheelEvent(event);
}

void ResultsView::gestureEnded() {
    if (gestureActive()) return;
    if (std::shared_ptr<const SearchResult> pending = std::move(pendingRefresh_)) refresh(std::move(pending));
    recomputeHover();
}

void ResultsView::clearHover() {
    hoverRow_.reset();
    hoverPlateRow_.reset();
    if (hoverOpacity_ != 0) {
        Motion::animate(this, "hover", 0, 0, Motion::Timing::basic(0), [this](double value) { hoverOpacity_ = value; });
        hoverOpacity_ = 0;
        viewport()->update();
    }
}

void ResultsView::fadeHover(double to) {
    Motion::animate(this, "hover", hoverOpacity_, to, Motion::Timing::basic(hoverFadeSeconds), [this](double value) {
        hoverOpacity_ = value;
        viewport()->update();
    });
}

void ResultsView::recomputeHover() {
    if (refreshing_ || gestureActive() || !isVisible()) return clearHover();
    // Read the pointer directly: after a scroll or a refresh no move event says what lies under it now.
    const QPoint point = viewport()->mapFromGlobal(QCursor::pos());
    std::optional<int> row;
    if (viewport()->rect().contains(point)) row = rowAt(QPointF(point.x(), point.y() - nudge_));
    if (row && row == selected_) row.reset();
    if (row == hoverRow_) return;
    const bool wasHovering = hoverRow_.has_value();
    hoverRow_ = row;
    if (row) {
        hoverPlateRow_ = row;
        if (!wasHovering) fadeHover(1);
        viewport()->update();
    } else {
        fadeHover(0);
    }
}

void ResultsView::playNudge(double towards) {
    if (Motion::reducedMotion()) return;
    const double start = nudge_;
    const double peak = towards * nudgeDistance;
    // Two ease-out halves: out to the peak, back to rest.
    Motion::animate(this, "nudge", 0, 1, Motion::Timing::basic(nudgeSeconds, QEasingCurve::Linear),
                    [this, start, peak](double t) {
                        const QEasingCurve out(QEasingCurve::OutQuad);
                        nudge_ = t < 0.5 ? start + (peak - start) * out.valueForProgress(t * 2)
                                         : peak * (1 - out.valueForProgress(t * 2 - 1));
                        viewport()->update();
                    });
}

QMimeData* ResultsView::dragData(int row) const {
    const std::optional<ResultItem> entry = item(row);
    if (!entry) return nullptr;
    auto* data = new QMimeData;
    // Written as bytes rather than through QUrl, so the escaped name reaches the target unchanged.
    data->setData(QStringLiteral("text/uri-list"), FileUrl::encoded(entry->pathBytes) + "\r\n");
    data->setText(QString::fromStdString(entry->path));
    return data;
}

void ResultsView::startDrag(int row) {
    QMimeData* data = dragData(row);
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QIcon icon = cell(row).icon;
    if (!icon.isNull()) drag->setPixmap(iconPixmap(icon, QSize(32, 32), devicePixelRatioF()));
    dragging_ = true;
    clearHover();
    if (onDragging) onDragging(true);
    // Runs its own event loop until the drop; the panel may be gone when it returns.
    QPointer<ResultsView> self(this);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (!self) return;
    dragging_ = false;
    gestureEnded();
    if (onDragging) onDragging(false);
}

void ResultsView::pressOpen(std::function<void()> action) {
    if (Motion::reducedMotion() || !selected_) return action();
    const uint64_t generation = ++pressGeneration_;
    pendingPress_ = true;
    auto scaleTo = [this](double to) {
        Motion::animate(this, "press", pressScale_, to, Motion::Timing::basic(pressSeconds), [this](double value) {
            pressScale_ = value;
            viewport()->update();
        });
    };
    scaleTo(pressedScale);
    QTimer::singleShot(static_cast<int>(pressSeconds * 1000), this, [this, generation, scaleTo, action] {
        if (generation != pressGeneration_ || !pendingPress_) return;
        pendingPress_ = false;
        scaleTo(1);
        action();
    });
}

void ResultsView::cancelPress() {
    if (!pendingPress_) return;
    pendingPress_ = false;
    ++pressGeneration_;
    Motion::animate(this, "press", pressScale_, 1, Motion::Timing::basic(pressSeconds), [this](double value) {
        pressScale_ = value;
        viewport()->update();
    });
}

}  // namespace nuvra::app
