/*
 * Two widgets that only paint, a rounded plate and a thin line, and let the mouse through to what
 * lies beneath. Both fetch their colour while painting.
 */
#include "chrome/TintPlate.h"

#include <QPainter>

#include "chrome/Theme.h"

namespace nuvra::app {

// The function must not be empty, as painting calls it without a check.
TintPlate::TintPlate(double radius, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent), radius_(radius), color_(std::move(color)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TintPlate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

SeparatorView::SeparatorView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void SeparatorView::setLineOffset(double offset) {
    offset_ = offset;
    update();
}

void SeparatorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At pixel ratio 2 the line is 0.5 logical pixels high.
    painter.fillRect(QRectF(0, offset_, width(), Theme::hairline(this)), Theme::separator());
}

}  // namespace nuvra::app
