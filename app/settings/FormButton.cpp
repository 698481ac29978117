/*
 * Draws a push button by hand and sizes it to its title, leaving clicks and the pressed state to
 * QAbstractButton. The enter and leave events keep the hover flag and ask for a repaint, and
 * painting picks the plate's strength from that flag and the button's state.
 */
#include "settings/FormButton.h"

#include <QPainter>

#include "chrome/Theme.h"

namespace nuvra::app {

FormButton::FormButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(Theme::font(12.5));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Titles change (Rebuild, Rebuilding…); the button follows its current one.
QSize FormButton::sizeHint() const { return {Theme::textWidth(text(), font()) + 24, buttonHeight}; }

void FormButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FormButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FormButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = Theme::hairline(this);
    // The pen is centred on the path, so the plate is inset by half the line: a 1 pixel line needs
    // 0.5 on each side to stay inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    double fill = 0.07;
    // Pressed wins over hovered, and a disabled button keeps the base fill whatever the pointer
    // does.
    if (isEnabled() && isDown())
        fill = 0.16;
    else if (isEnabled() && hovered_)
        fill = 0.11;
    painter.setPen(QPen(Theme::labelAlpha(0.12), line));
    painter.setBrush(Theme::labelAlpha(fill));
    painter.drawRoundedRect(plate, 6, 6);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accentAlpha(0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(plate, 6, 6);
    }
    painter.setPen(isEnabled() ? Theme::label() : Theme::tertiaryLabel());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace nuvra::app
