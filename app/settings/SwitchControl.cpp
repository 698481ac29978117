/*
 * Draws a checkable button as a switch and reports the user's flips. A click or Space reaches
 * nextCheckState(), which changes the state and then calls onToggle; setOn() sets the state
 * directly and calls nothing, so a callback can use it to revert the switch without a loop.
 */
#include "settings/SwitchControl.h"

#include <QPainter>
#include <QPainterPath>

#include "chrome/Theme.h"

namespace nuvra::app {

SwitchControl::SwitchControl(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(trackWidth, trackHeight);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the switch; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

void SwitchControl::setOn(bool on) {
    if (isChecked() == on) return;
    setChecked(on);
    update();
}

void SwitchControl::nextCheckState() {
    const bool wanted = !isChecked();
    setChecked(wanted);
    if (onToggle) onToggle(wanted);
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, width() - 1.0, height() - 1.0);
    const double radius = track.height() / 2;
    QColor fill = isChecked() ? Theme::accent() : Theme::labelAlpha(Theme::dark(this) ? 0.22 : 0.14);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);

    const double inset = 2;
    const double knob = track.height() - 2 * inset;
    // At 36 by 20 the track spans 0.5 to 35.5 and the knob is 15 wide, so x is 18.5 when on and
    // 2.5 when off.
    const double x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    const QRectF knobRect(x, track.top() + inset, knob, knob);
    // A faint ring gives the white knob an edge on the light off-track.
    painter.setBrush(QColor(0, 0, 0, 28));
    painter.drawEllipse(knobRect.adjusted(-0.5, -0.5, 0.5, 0.5));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(knobRect);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::accentAlpha(0.5), 2));
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

}  // namespace nuvra::app
