/*
 * Draws a single key cap whose text and held state are set at construction, so showing a different
 * state takes a new widget.
 */
#include "welcome/WelcomeKeycap.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <algorithm>

#include "chrome/Accessibility.h"
#include "chrome/Theme.h"

namespace nuvra::app {

WelcomeKeycap::WelcomeKeycap(const QString& text, bool held, QWidget* parent)
    : QWidget(parent), text_(text), held_(held) {
    Accessibility::setRole(this, QAccessible::StaticText);
    setFont(Theme::font(19, Theme::Weight::medium));
    // Must follow setFont, because sizeHint() measures the text in the widget's current font.
    setFixedSize(sizeHint());
}

// A text 15 wide needs 15 + 24 = 39 and gets the minimum 44; one 30 wide gets 54.
QSize WelcomeKeycap::sizeHint() const {
    return {std::max(capMinimumWidth, Theme::textWidth(text_, font()) + 2 * padding), capHeight};
}

void WelcomeKeycap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = Theme::hairline(this);
    // The pen straddles the path, so half a line of inset keeps the outline from being clipped at
    // the widget's edge.
    const QRectF plate = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPainterPath shape;
    shape.addRoundedRect(plate, radius, radius);
    painter.fillPath(shape, held_ ? Theme::accentAlpha(0.18) : palette().color(QPalette::Base));
    painter.setPen(QPen(Theme::separator(), line));
    painter.drawPath(shape);
    painter.setPen(Theme::label());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

}  // namespace nuvra::app
