/*
 * Lays a slim vertical scroll bar over an area and keeps it in step with the source bar. Range and
 * value come from the source through sync, while moving this bar goes back through the source's
 * setValue. Pointer, scrolling and dragging each give a reason to show it, and updateShown weighs
 * them together.
 */
#include "chrome/OverlayScroller.h"

#include <QEvent>
#include <QTimer>

#include "chrome/Theme.h"

namespace nuvra::app {

void styleSlimScrollBar(QScrollBar* bar) {
    // The handle is 12 - 3 - 3 = 6 px wide, so the radius of 3 rounds its ends fully.
    const QColor handle = Theme::labelAlpha(0.25);
    const QString style =
        QStringLiteral(
            "QScrollBar:vertical { width: 12px; background: transparent; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(%1, %2, %3, %4); border-radius: 3px;"
            " min-height: 32px; margin: 3px 3px 3px 3px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alpha());
    // A style sheet changes the bar's palette, which calls this again from the bar's own change event.
    if (bar->styleSheet() != style) bar->setStyleSheet(style);
}

OverlayScroller::OverlayScroller(QScrollBar* source, QWidget* area)
    : QScrollBar(Qt::Vertical, area), source_(source), linger_(new QTimer(this)) {
    styleSlimScrollBar(this);
    setFocusPolicy(Qt::NoFocus);
    linger_->setSingleShot(true);
    linger_->setInterval(lingerMs);
    QObject::connect(linger_, &QTimer::timeout, this, [this] { updateShown(); });
    QObject::connect(source_, &QScrollBar::rangeChanged, this, [this] { sync(); });
    QObject::connect(source_, &QScrollBar::valueChanged, this, [this] {
        sync();
        reveal();
    });
    // The source answers with its own valueChanged and so with sync, which blocks this bar's
    // signals; the round trip ends there.
    QObject::connect(this, &QScrollBar::valueChanged, source_, [this](int value) { source_->setValue(value); });
    QObject::connect(this, &QScrollBar::sliderPressed, this, [this] {
        if (onLiveScroll) onLiveScroll(true);
    });
    QObject::connect(this, &QScrollBar::sliderReleased, this, [this] {
        if (onLiveScroll) onLiveScroll(false);
        // The slider no longer counts as down, so the timer has to keep the bar up for a while.
        reveal();
    });
    sync();
    // Before its parent is shown the bar is already not visible, so updateShown leaves it alone;
    // without an explicit hide it would appear along with the parent.
    hide();
}

void OverlayScroller::setPointerInside(bool inside) {
    pointerInside_ = inside;
    updateShown();
}

void OverlayScroller::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) styleSlimScrollBar(this);
    QScrollBar::changeEvent(event);
}

void OverlayScroller::sync() {
    // setRange may clamp the old value to the new range; unblocked, that would scroll the source
    // before its own value is copied.
    const QSignalBlocker quiet(this);
    setRange(source_->minimum(), source_->maximum());
    setPageStep(source_->pageStep());
    setSingleStep(source_->singleStep());
    setValue(source_->value());
    updateShown();
}

void OverlayScroller::reveal() {
    // Starts before updateShown, which tests whether the timer is active. Each further scroll
    // restarts the full wait.
    linger_->start();
    updateShown();
}

void OverlayScroller::updateShown() {
    // Nothing to scroll, nothing to show; otherwise only while it is of use, as an overlay bar does.
    const bool wanted = maximum() > minimum() && (pointerInside_ || linger_->isActive() || isSliderDown());
    if (wanted != isVisible()) setVisible(wanted);
    // Siblings added or raised since would otherwise cover the bar.
    if (wanted) raise();
}

}  // namespace nuvra::app
