/*
 * Paints a placeholder block: an icon or spinner with a title and one line of body text under it,
 * centred in the widget. The state picks the icon that paintEvent() draws and the texts that
 * retranslate() loads and also passes on as accessible name and description. setSpinning() runs a
 * looping animation whose one result is spinnerTurn_; each tick asks for a repaint, which reads
 * that value back as a rotation.
 */
#include "chrome/StateView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

#include "chrome/Accessibility.h"
#include "chrome/Symbols.h"
#include "chrome/Theme.h"
#include "present/L10n.h"

namespace nuvra::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

StateView::StateView(State state, QWidget* parent) : QWidget(parent), state_(state) {
    // Read as what it says: the title is its name, the body its description.
    Accessibility::setRole(this, QAccessible::StaticText);
    retranslate();
}

// A real change reloads both texts, so a body given earlier through setBody() is lost.
void StateView::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    retranslate();
}

// The body is overwritten too: while indexing it returns to the count 0 until setBody() is called
// again.
void StateView::retranslate() {
    if (state_ == State::empty) {
        title_ = qs(L10n::text("empty.title"));
        body_ = qs(L10n::text("empty.body"));
    } else if (state_ == State::nothingRecent) {
        title_ = qs(L10n::text("recent.empty.title"));
        body_ = qs(L10n::text("recent.empty.body"));
    } else {
        title_ = qs(L10n::text("indexing.title"));
        body_ = qs(L10n::counted("indexing.body", 0));
    }
    setAccessibleName(title_);
    setAccessibleDescription(body_);
    update();
}

void StateView::setBody(const QString& body) {
    if (body_ == body) return;
    body_ = body;
    setAccessibleDescription(body_);
    update();
}

void StateView::setSpinning(bool spinning) {
    if (state_ != State::indexing) return;
    if (!spinning) {
        if (spin_ != nullptr) spin_->stop();
        return;
    }
    // Created on the first start and kept for later ones; as a child of the view it is deleted
    // with it.
    if (spin_ == nullptr) {
        spin_ = new QVariantAnimation(this);
        spin_->setStartValue(0.0);
        spin_->setEndValue(1.0);
        spin_->setDuration(1000);
        spin_->setLoopCount(-1);
        // The value runs from 0 to 1 each second. At 0.3 the step is floor(2.4) / 8 = 0.25, a
        // quarter turn.
        connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            // Eight discrete steps, as a system spinner ticks.
            spinnerTurn_ = std::floor(v.toDouble() * 8) / 8;
            update();
        });
    }
    spin_->start();
}

StateView::Geometry StateView::layout(State state, double w, double h) {
    const double b = state == State::indexing ? 32 : 34;
    // The sum is icon, gap, title, gap, body. With h = 200 and the 34 pixel icon it is 92, so top
    // is 54, the title starts at 102 and the body at 128.
    const double top = (h - (b + 14 + 20 + 6 + 18)) / 2;
    return {.icon = QRectF((w - b) / 2, top, b, b),
            .title = QRectF(24, top + b + 14, w - 48, 20),
            .body = QRectF(24, top + b + 14 + 26, w - 48, 18)};
}

void StateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = layout(state_, width(), height());
    if (state_ != State::indexing) {
        drawSymbol(painter, Symbol::magnifier, g.icon.adjusted(2, 2, -2, -2), Theme::tertiaryLabel(), 1.6);
    } else {
        // Twelve spokes fading around the circle.
        const QPointF c = g.icon.center();
        const double r0 = g.icon.width() * 0.22, r1 = g.icon.width() * 0.44;
        for (int i = 0; i < 12; ++i) {
            const double a = (i / 12.0 + spinnerTurn_) * 2 * std::numbers::pi;
            // Spoke 0 gets a quarter of the strength and spoke 11 all of it. Angles grow clockwise
            // because y points down, so the strongest spoke leads the turn and the fainter ones
            // trail it.
            const double fade = 0.25 + 0.75 * (i / 11.0);
            QPen pen(Theme::labelAlpha(0.55 * fade), g.icon.width() * 0.08, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(c + QPointF(std::cos(a) * r0, std::sin(a) * r0),
                             c + QPointF(std::cos(a) * r1, std::sin(a) * r1));
        }
    }
    const QFont titleFont = Theme::font(14, Theme::Weight::medium);
    painter.setFont(titleFont);
    painter.setPen(Theme::secondaryLabel());
    painter.drawText(g.title, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(titleFont).elidedText(title_, Qt::ElideRight, g.title.width()));
    const QFont bodyFont = Theme::font(12);
    painter.setFont(bodyFont);
    painter.setPen(Theme::tertiaryLabel());
    painter.drawText(g.body, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(bodyFont).elidedText(body_, Qt::ElideRight, g.body.width()));
}

}  // namespace nuvra::app
