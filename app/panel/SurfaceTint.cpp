/*
 * Paints the panel's background and keeps it as large as the panel. PanelSurface stretches its
 * SurfaceTint child over itself on each resize, then calls onLayout, so the handler finds the tint
 * at its new size. Each paint picks its colours for the dark or light theme.
 */
#include "panel/SurfaceTint.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "chrome/Theme.h"
#include "panel/PanelLayout.h"

namespace nuvra::app {

SurfaceTint::SurfaceTint(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void SurfaceTint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::dark(this);
    const QRectF bounds(rect());
    const double radius = PanelLayout::cornerRadius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? QColor(35, 35, 38) : QColor(244, 244, 246));
    painter.drawRoundedRect(bounds, radius, radius);
    painter.setBrush(dark ? QColor(0, 0, 0, qRound(0.18 * 255)) : QColor(255, 255, 255, qRound(0.3 * 255)));
    painter.drawRoundedRect(bounds, radius, radius);

    const double line = Theme::hairline(this);
    // A pen is centred on its path, so an inset of half its width keeps the whole line inside the
    // widget; the radius shrinks equally to stay concentric with the fill.
    const double half = line / 2;
    QPen pen(dark ? QColor(255, 255, 255, qRound(0.14 * 255)) : QColor(0, 0, 0, qRound(0.1 * 255)), line);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius - half, radius - half);
}

PanelSurface::PanelSurface(bool snapshot, QWidget* parent)
    : QWidget(parent), snapshot_(snapshot), tint_(new SurfaceTint(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    resize(static_cast<int>(PanelLayout::panelWidth), static_cast<int>(PanelLayout::panelHeight));
}

void PanelSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    tint_->setGeometry(rect());
    if (onLayout) onLayout();
}

}  // namespace nuvra::app
