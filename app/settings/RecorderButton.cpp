/*
 * Draws the shortcut field and turns a left press or an activating key into onBegin, and a loss of
 * focus into onCancel. The button does not start recording on its own account: recording_ changes
 * only through setRecording(), which the owner calls, and it decides the outline and which events
 * count.
 */
#include "settings/RecorderButton.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "chrome/Theme.h"

namespace nuvra::app {

RecorderButton::RecorderButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(buttonWidth, buttonHeight);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme::font(12.5, Theme::Weight::medium));
}

void RecorderButton::setRecording(bool recording) {
    if (recording_ == recording) return;
    recording_ = recording;
    update();
}

void RecorderButton::setTitle(const QString& title) {
    setText(title);
    // The usual width is the minimum: a title of 60 pixels leaves the button at 120, one of 130
    // widens it to 146.
    setFixedWidth(std::max(buttonWidth, Theme::textWidth(title, font()) + 16));
    update();
}

void RecorderButton::begin() {
    // Focus is taken before recording starts, so that the later loss of it can reach
    // focusOutEvent() and cancel.
    setFocus(Qt::OtherFocusReason);
    if (onBegin) onBegin();
}

void RecorderButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons are passed on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    begin();
}

// The press already began recording; the button's own click handling would add nothing.
void RecorderButton::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void RecorderButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier, which is masked out so that it counts as
    // unmodified. While recording, these keys do not begin again.
    if (!recording_ && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        begin();
        return;
    }
    event->ignore();
}

void RecorderButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    if (recording_ && onCancel) onCancel();
}

void RecorderButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::labelAlpha(0.07));
    painter.drawRoundedRect(plate, 6, 6);
    if (recording_) {
        painter.setPen(QPen(Theme::accent(), 1));
        painter.setBrush(Qt::NoBrush);
        // Half the pen's width is taken off each side, so the outline is not clipped at the
        // widget's edge.
        painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    } else if (hasFocus()) {
        // The focus ring of the form's buttons, fainter than the recording outline.
        painter.setPen(QPen(Theme::accentAlpha(0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(plate.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    painter.setPen(Theme::label());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace nuvra::app
