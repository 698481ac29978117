/*
 * Paints a text button in one of three styles from a little state: hover, active, how far the
 * title has faded, and whether the keyboard brought the focus. The event handlers and setActive
 * change that state and ask for a repaint, and paintEvent works out the colours from it. Clicks
 * from the mouse and from Return both arrive as clicked, which calls onPress.
 */
#include "chrome/ChromeButton.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include "chrome/Motion.h"

namespace nuvra::app {

namespace {

// Mixes each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. At t =
// 0.08 towards black a channel of 0.5 becomes 0.46.
QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

ChromeButton::ChromeButton(const QString& title, Style style, double pixels, Theme::Weight weight, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(title);
    setFont(Theme::font(pixels, weight));
    // Out of the Tab order and not focused by a click until the owner sets another policy.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // onPress is read at the click, so it may be set or replaced after construction.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPress) onPress();
    });
}

int ChromeButton::titleWidth() const { return Theme::textWidth(text(), font()); }

void ChromeButton::setActive(bool active) {
    // Exclusive filters: checking the new one unchecks the old, so only checking needs asking.
    if (isCheckable() && active) setChecked(true);
    // Setting the same state again must not restart a fade that is under way.
    if (active_ == active) return;
    active_ = active;
    updateFilterText();
}

void ChromeButton::updateFilterText() {
    const double target = active_ ? 1 : 0;
    if (window() == nullptr || !window()->isVisible() || Motion::reducedMotion()) {
        activeMix_ = target;
        update();
        return;
    }
    QPointer<ChromeButton> guard(this);
    // The fade starts at the present mix: a filter switched off at 0.6 goes from 0.6 to 0, over
    // the full 0.12 s.
    Motion::animate(this, "filterText", activeMix_, target, Motion::Timing::basic(0.12), [guard](double v) {
        if (!guard) return;
        guard->activeMix_ = v;
        guard->update();
    });
}

void ChromeButton::keyPressEvent(QKeyEvent* event) {
    // Enter on the keypad carries KeypadModifier, so that one is masked out. Auto-repeats are
    // excluded below, so a held key clicks once; Space goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ChromeButton::focusInEvent(QFocusEvent* event) {
    // The window's own first focus and a click show no ring; Tab, Shift+Tab and a mnemonic do, and a
    // window coming back keeps what its button had.
    const Qt::FocusReason reason = event->reason();
    // PopupFocusReason leaves the flag alone too, so a closing menu does not cost the button its
    // ring.
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason)
        keyboardFocus_ = true;
    else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        keyboardFocus_ = false;
    QAbstractButton::focusInEvent(event);
}

void ChromeButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void ChromeButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void ChromeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    const QRectF bounds(rect());
    switch (style_) {
        case Style::filter: {
            if (hovered_ && !active_) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(Theme::labelAlpha(0.06));
                painter.drawRoundedRect(bounds, 13, 13);
            }
            // Hover changes only the colour the fade starts from; at activeMix_ = 1 the title is
            // the accent colour either way.
            const QColor normal = hovered_ ? Theme::label() : Theme::secondaryLabel();
            painter.setPen(blend(normal, Theme::accent(), activeMix_));
            const QRectF line(0, (height() - 17) / 2.0, width(), 17);
            painter.drawText(line, Qt::AlignCenter | Qt::TextSingleLine, text());
            break;
        }
        case Style::plain:
        case Style::primary: {
            // For the title white on a primary button beats the tint, and the tint beats the hover
            // colours.
            QColor color = hovered_ ? Theme::label() : Theme::secondaryLabel();
            if (tint_) color = *tint_;
            if (style_ == Style::primary) {
                QColor plate = Theme::accent();
                // Pressed is tested before hovered because both hold while the mouse is down on
                // the button.
                if (isDown())
                    plate = blend(plate, Qt::black, 0.08);
                else if (hovered_)
                    plate = blend(plate, Qt::white, 0.06);
                painter.setPen(Qt::NoPen);
                painter.setBrush(plate);
                painter.drawRoundedRect(bounds, 9, 9);
                color = Qt::white;
            }
            painter.setPen(color);
            // The symbol needs 16: a gap of 6 and its own 10. Title and symbol are centred as one:
            // with a width of 100 and a title of 40, x is (84 - 40) / 2 = 22, and the symbol ends
            // at 78, leaving 22 on the right.
            const double textArea = trailing_ ? width() - 16.0 : width();
            const double titleW = titleWidth();
            const double x = (textArea - titleW) / 2;
            painter.drawText(QRectF(x, 0, titleW + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             text());
            if (trailing_)
                drawSymbol(painter, *trailing_, QRectF(x + titleW + 6, (height() - 10) / 2.0, 10, 10), color, 1.2);
            break;
        }
    }
    if (showsFocusRing()) {
        // Inside the bounds, which sit tight around the title: on the accent plate a white ring, elsewhere
        // an accent one, each clear in both appearances.
        painter.setBrush(Qt::NoBrush);
        // Half of the 1.5 pen falls on each side of the path. The inset of 0.75 therefore puts the
        // ring's outer edge exactly on the bounds, and 2.25 leaves 1.5 of the plate visible around
        // the white one.
        if (style_ == Style::primary) {
            painter.setPen(QPen(QColor(255, 255, 255, 210), 1.5));
            painter.drawRoundedRect(bounds.adjusted(2.25, 2.25, -2.25, -2.25), 7, 7);
        } else {
            painter.setPen(QPen(Theme::accentAlpha(0.7), 1.5));
            painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
        }
    }
}

}  // namespace nuvra::app
