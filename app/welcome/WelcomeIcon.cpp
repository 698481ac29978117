/*
 * Paints a fixed-size icon in code, a white symbol over a vertical accent gradient, with the
 * accent read anew on each paint.
 */
#include "welcome/WelcomeIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "chrome/Symbols.h"
#include "chrome/Theme.h"

namespace nuvra::app {

WelcomeIcon::WelcomeIcon(QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void WelcomeIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 72-pixel side less 4 at each edge leaves a 64-pixel plate; corners and inset scale from
    // that width, giving a radius of 14.4 here.
    const QRectF plate = QRectF(rect()).adjusted(4, 4, -4, -4);
    QLinearGradient fill(plate.topLeft(), plate.bottomLeft());
    const QColor accent = Theme::accent();
    fill.setColorAt(0, accent.lighter(125));
    fill.setColorAt(1, accent.darker(115));
    QPainterPath shape;
    shape.addRoundedRect(plate, plate.width() * 0.225, plate.width() * 0.225);
    painter.fillPath(shape, fill);
    const double inset = plate.width() * 0.24;
    drawSymbol(painter, Symbol::magnifier, plate.adjusted(inset, inset, -inset, -inset), Qt::white, 4.5);
}

}  // namespace nuvra::app
