/*
 * Draws symbols and icons from geometry given as fractions of a size, so one description serves
 * any size. drawSymbol() paints in the caller's colour through the caller's painter, whose state
 * it puts back afterwards. fallbackIcon() paints in fixed colours into transparent pixmaps of its
 * own and collects them in one icon.
 */
#include "chrome/Symbols.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <cmath>
#include <numbers>

namespace nuvra::app {

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color, double lineWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The symbol is laid out in the largest square centred in the box, with o as its top left
    // corner. A box 40 wide and 20 high gives s = 20 and o 10 to the right of the box's left edge.
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    switch (symbol) {
        case Symbol::magnifier: {
            const double r = s * 0.34;
            const QPointF c = o + QPointF(s * 0.42, s * 0.42);
            painter.drawEllipse(c, r, r);
            // The point on the rim at 45 degrees, so the handle starts at the circle and not
            // inside it. With s = 100, r is 34 and d about 24, and the handle runs from 66 to 90
            // on both axes.
            const double d = r / std::numbers::sqrt2;
            painter.drawLine(c + QPointF(d, d), o + QPointF(s * 0.9, s * 0.9));
            break;
        }
        case Symbol::gear: {
            const QPointF c = o + QPointF(s / 2, s / 2);
            QPainterPath teeth;
            const int n = 8;
            // Sixteen arcs of 22.5 degrees: even ones are teeth at the outer radius, odd ones the
            // gaps between them. One arc ends at the angle where the next begins but at another
            // radius, so the line joining them forms the side of a tooth.
            for (int i = 0; i < n * 2; ++i) {
                const double a0 = (i - 0.5) * std::numbers::pi / n, a1 = (i + 0.5) * std::numbers::pi / n;
                const double r = (i % 2 == 0) ? s * 0.47 : s * 0.36;
                const QPointF p0 = c + QPointF(std::cos(a0) * r, std::sin(a0) * r);
                const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
                if (i == 0)
                    teeth.moveTo(p0);
                else
                    teeth.lineTo(p0);
                teeth.lineTo(p1);
            }
            // Draws the side between the last gap and the first tooth, which the loop leaves open.
            teeth.closeSubpath();
            painter.drawPath(teeth);
            painter.drawEllipse(c, s * 0.14, s * 0.14);
            break;
        }
        case Symbol::clear: {
            // The cross is cut out of the disc, so whatever lies behind shows through it.
            QPainterPath disc;
            disc.addEllipse(box.center(), s / 2, s / 2);
            QPainterPath cross;
            const double k = s * 0.17;
            cross.moveTo(box.center() + QPointF(-k, -k));
            cross.lineTo(box.center() + QPointF(k, k));
            cross.moveTo(box.center() + QPointF(-k, k));
            cross.lineTo(box.center() + QPointF(k, -k));
            // Bare lines enclose no area to subtract, so the cross is first widened into an
            // outline. Its thickness follows s; lineWidth has no effect on this symbol.
            QPainterPathStroker stroker;
            stroker.setWidth(s * 0.11);
            stroker.setCapStyle(Qt::RoundCap);
            painter.fillPath(disc.subtracted(stroker.createStroke(cross)), color);
            break;
        }
        case Symbol::sortArrows: {
            // Used both across and down, so the heads slant at 45 degrees. They overlap in x (0.08
            // to 0.52 and 0.48 to 0.92 of s) but sit at opposite ends, up on the left and down on
            // the right, and so don't touch.
            const double a = s * 0.22;
            const double x1 = o.x() + s * 0.3, x2 = o.x() + s * 0.7;
            painter.drawLine(QPointF(x1, o.y() + s * 0.1), QPointF(x1, o.y() + s * 0.9));
            painter.drawLine(QPointF(x1, o.y() + s * 0.1), QPointF(x1 - a, o.y() + s * 0.1 + a));
            painter.drawLine(QPointF(x1, o.y() + s * 0.1), QPointF(x1 + a, o.y() + s * 0.1 + a));
            painter.drawLine(QPointF(x2, o.y() + s * 0.1), QPointF(x2, o.y() + s * 0.9));
            painter.drawLine(QPointF(x2, o.y() + s * 0.9), QPointF(x2 - a, o.y() + s * 0.9 - a));
            painter.drawLine(QPointF(x2, o.y() + s * 0.9), QPointF(x2 + a, o.y() + s * 0.9 - a));
            break;
        }
    }
    painter.restore();
}

QIcon fallbackIcon(FallbackIcon which) {
    QIcon icon;
    // Two sizes let the icon serve a screen of pixel ratio 2 without enlarging the small pixmap.
    for (int size : {32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Shapes are placed on a grid of 32 units: x = 7 lands on pixel 7 in the small pixmap and
        // on 14 in the large one.
        const double u = size / 32.0;
        switch (which) {
            case FallbackIcon::document: {
                QPainterPath page;
                page.moveTo(7 * u, 3 * u);
                page.lineTo(19 * u, 3 * u);
                page.lineTo(26 * u, 10 * u);
                page.lineTo(26 * u, 29 * u);
                page.lineTo(7 * u, 29 * u);
                page.closeSubpath();
                p.setPen(QPen(QColor(150, 150, 155), u));
                p.setBrush(QColor(250, 250, 252));
                p.drawPath(page);
                // Left open on purpose: the fill closes the triangle by itself, and its slanted
                // side already has the page's outline.
                QPainterPath fold;
                fold.moveTo(19 * u, 3 * u);
                fold.lineTo(19 * u, 10 * u);
                fold.lineTo(26 * u, 10 * u);
                p.setBrush(QColor(220, 220, 225));
                p.drawPath(fold);
                break;
            }
            case FallbackIcon::folder: {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(84, 160, 230));
                // The tab goes first, because the body, starting at 9, must cover its lower
                // rounded corners, which reach down to 12.
                p.drawRoundedRect(QRectF(3 * u, 6 * u, 12 * u, 6 * u), 2 * u, 2 * u);
                QLinearGradient g(0, 9 * u, 0, 27 * u);
                g.setColorAt(0, QColor(120, 190, 245));
                g.setColorAt(1, QColor(84, 160, 230));
                p.setBrush(g);
                p.drawRoundedRect(QRectF(3 * u, 9 * u, 26 * u, 18 * u), 2.5 * u, 2.5 * u);
                break;
            }
            case FallbackIcon::application: {
                p.setPen(Qt::NoPen);
                QLinearGradient g(0, 3 * u, 0, 29 * u);
                g.setColorAt(0, QColor(110, 120, 140));
                g.setColorAt(1, QColor(70, 78, 95));
                p.setBrush(g);
                p.drawRoundedRect(QRectF(3 * u, 3 * u, 26 * u, 26 * u), 6 * u, 6 * u);
                p.setBrush(QColor(255, 255, 255, 210));
                p.drawRoundedRect(QRectF(10 * u, 10 * u, 12 * u, 12 * u), 2 * u, 2 * u);
                break;
            }
        }
        // Painting has to end before the icon takes the pixmap, which must not be shared while a
        // painter is active on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace nuvra::app
