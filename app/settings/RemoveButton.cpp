/*
 * Draws a small round button with a minus and leaves clicking to QAbstractButton. The enter and
 * leave events keep the hover flag and repaint; hover or keyboard focus strengthens the colour,
 * and focus adds a ring.
 */
#include "settings/RemoveButton.h"

#include <QPainter>
#include <QPainterPath>

#include "chrome/Theme.h"

namespace nuvra::app {

RemoveButton::RemoveButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RemoveButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RemoveButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void RemoveButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double diameter = 15;
    // Centred in the widget: with a side of 18, a margin of 1.5 remains around the circle, which
    // leaves room for the focus ring.
    const QRectF circle((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
    QPainterPath shape;
    shape.addEllipse(circle);
    // The minus is cut out, so the window shows through it in either appearance.
    QPainterPath bar;
    // The corner radius is half the bar's height of 1.8, so its ends are fully round.
    bar.addRoundedRect(QRectF(circle.center().x() - 4, circle.center().y() - 0.9, 8, 1.8), 0.9, 0.9);
    painter.fillPath(shape.subtracted(bar), hovered_ || hasFocus() ? Theme::secondaryLabel() : Theme::tertiaryLabel());
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accentAlpha(0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-1, -1, 1, 1));
    }
}

}  // namespace nuvra::app
