/*
 * Builds the search row: a line edit that offers its keys to a callback first, a settings button,
 * and one slot shared by the clear symbol and the indexing spinner. Keys travel from SearchInput
 * through handleKey to onKey, and user edits come back through onChange. SearchField paints the
 * magnifier and both accessories itself, while the child buttons supply clicks, focus rings and
 * accessible names. Whoever changes the indexing flag calls updateAccessory afterwards, since that
 * is where the slot's visibility and fades are decided.
 */
#include "panel/SearchField.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QVariantAnimation>
#include <cmath>
#include <numbers>

#include "chrome/Motion.h"
#include "chrome/Symbols.h"
#include "chrome/Theme.h"
#include "chrome/TintPlate.h"
#include "panel/PanelLayout.h"
#include "present/L10n.h"

namespace nuvra::app {

// While composing, keys such as Enter or the arrows belong to the input method, so handleKey is
// not asked.
void SearchInput::keyPressEvent(QKeyEvent* event) {
    if (!composing_ && handleKey && handleKey(event)) return;
    QLineEdit::keyPressEvent(event);
}

// A right click, or a keyboard request that onKeyboardMenu declines, still opens the line edit's
// own menu.
void SearchInput::contextMenuEvent(QContextMenuEvent* event) {
    // X11 turns the Menu key into a context-menu request besides the key press; the row's menu answers it.
    if (event->reason() == QContextMenuEvent::Keyboard && onKeyboardMenu && onKeyboardMenu()) return;
    QLineEdit::contextMenuEvent(event);
}

void SearchInput::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class runs: a commit emits textEdited from there, and onChange must
    // already see the new composing state.
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

bool SearchInput::event(QEvent* event) {
    // Tab would move the focus out of the field; the controller uses it to step through the filters.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The base class still routes the key to keyPressEvent, which skips handleKey for the same
        // reason.
        if (composing_) return QLineEdit::event(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && handleKey && handleKey(key)) return true;
    }
    return QLineEdit::event(event);
}

SettingsButton::SettingsButton(QWidget* parent)
    : QAbstractButton(parent),
      background_(new TintPlate(
          8, [] { return Theme::labelAlpha(0.06); }, this)) {
    setAttribute(Qt::WA_Hover);
    // Focusable, so assistive technology can move to it, but never by a click: the field keeps the keys.
    setFocusPolicy(Qt::TabFocus);
    background_->hide();
    setToolTip(QString::fromStdString(L10n::text("panel.settings")));
    setAccessibleName(toolTip());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPress) onPress();
    });
}

void SettingsButton::paintEvent(QPaintEvent*) {
    // The plate has no layout, so it takes the button's current size at each paint.
    background_->setGeometry(rect());
    QPainter painter(this);
    const QRectF icon((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
    drawSymbol(painter, Symbol::gear, icon.adjusted(1, 1, -1, -1),
               hovered_ || hasFocus() ? Theme::label() : Theme::tertiaryLabel(), 1.3);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::accentAlpha(0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The inset is half the pen width, which keeps the whole stroke inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 7, 7);
    }
}

ClearButton::ClearButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(L10n::text("panel.clear")));
    // Starts hidden to match clearVisible_ being false; updateAccessory changes the visibility
    // only when that flag flips.
    hide();
}

void ClearButton::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::accentAlpha(0.7), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}

void SettingsButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    background_->show();
    Motion::opacity(background_, 1, Motion::Timing::basic(0.08));
    update();
}

void SettingsButton::leaveEvent(QEvent*) {
    hovered_ = false;
    Motion::opacity(background_, 0, Motion::Timing::basic(0.08));
    update();
}

SearchField::SearchField(QWidget* parent)
    : QWidget(parent),
      input_(new SearchInput(this)),
      settings_(new SettingsButton(this)),
      clear_(new ClearButton(this)) {
    input_->setFrame(false);
    input_->setFont(Theme::font(21));
    input_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = input_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    input_->setPalette(palette);
    input_->setAutoFillBackground(false);
    input_->setTextMargins(0, 0, 0, 0);
    // onKey is looked up at each key press, so the owner may set or replace it after construction.
    input_->handleKey = [this](QKeyEvent* event) { return onKey && onKey(event); };
    // textEdited fires for user edits only, not for setText or clear.
    connect(input_, &QLineEdit::textEdited, this, [this] {
        updateAccessory();
        if (onChange) onChange();
    });
    settings_->onPress = [this] {
        if (onSettings) onSettings();
    };
    connect(clear_, &QAbstractButton::clicked, this, [this] { clearText(); });
    retranslate();
}

void SearchField::retranslate() {
    input_->setPlaceholderText(QString::fromStdString(L10n::text("placeholder")));
    // The placeholder disappears with the first character; the name stays.
    input_->setAccessibleName(input_->placeholderText());
    settings_->setToolTip(QString::fromStdString(L10n::text("panel.settings")));
    settings_->setAccessibleName(settings_->toolTip());
    clear_->setAccessibleName(QString::fromStdString(L10n::text("panel.clear")));
}

QString SearchField::text() const { return input_->text(); }

// Neither onChange nor updateAccessory runs from here; a caller that needs the clear button to
// follow the new text calls updateAccessory itself.
void SearchField::setText(const QString& text) { input_->setText(text); }

// Clearing in code emits no textEdited, so the accessory update and onChange are run by hand. The
// focus returns to the input because a click or key press on the clear button may have left it
// elsewhere.
void SearchField::clearText() {
    input_->clear();
    updateAccessory();
    if (input_->isEnabled()) input_->setFocus();
    if (onChange) onChange();
}

void SearchField::updateAccessory() {
    const bool animated = window() != nullptr && window()->isVisible() && !Motion::reducedMotion();
    QPointer<SearchField> guard(this);
    auto fade = [&](const char* key, double& value, double target) {
        if (!animated) {
            value = target;
            update();
            return;
        }
        // The animation outlives this call. The captured reference names a member of this field,
        // so guard is checked before anything is written through it.
        Motion::animate(this, key, value, target, Motion::Timing::basic(0.12), [guard, &value](double v) {
            if (!guard) return;
            value = v;
            guard->update();
        });
    };
    // Indexing wins the shared slot: with text present, turning it on fades the clear symbol from
    // 1 to 0 while the spinner fades from 0 to 1.
    const bool showClear = !indexing && !input_->text().isEmpty();
    // Acting only on a change keeps each typed character from restarting the fade. The button
    // appears or goes at once, so a symbol still fading out takes no clicks.
    if (showClear != clearVisible_) {
        clearVisible_ = showClear;
        clear_->setVisible(showClear);
        fade("clear", clearOpacity_, showClear ? 1 : 0);
    }
    if (indexing != progressVisible_) {
        progressVisible_ = indexing;
        fade("progress", progressOpacity_, indexing ? 1 : 0);
    }
}

void SearchField::resizeEvent(QResizeEvent*) {
    // paintEvent computes the same frames from the same size, which keeps the click areas over the
    // painted symbols.
    const PanelLayout::FieldFrames f = PanelLayout::field(width(), height());
    input_->setGeometry(f.input.toRect());
    settings_->setGeometry(f.settings.toRect());
    // The symbol is 16 pixels; the click lands within 4 pixels of it.
    clear_->setGeometry(f.accessory.adjusted(-4, -4, 4, 4).toRect());
}

void SearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const PanelLayout::FieldFrames f = PanelLayout::field(width(), height());
    drawSymbol(painter, Symbol::magnifier, f.glass.adjusted(2, 2, -2, -2), Theme::secondaryLabel(), 2.0);
    // Both accessories scale from 0.8 as they fade in.
    auto scaled = [](const QRectF& r, double opacity) {
        const double s = 0.8 + 0.2 * opacity;
        // Shrinks about the horizontal centre with the top edge fixed: at opacity 0.5 the scale is
        // 0.9, so a 16 pixel box becomes 14.4 wide, inset 0.8 on either side.
        return QRectF(r.center().x() - r.width() * s / 2, r.top(), r.width() * s, r.height() * s);
    };
    if (clearOpacity_ > 0) {
        painter.setOpacity(clearOpacity_);
        drawSymbol(painter, Symbol::clear, scaled(f.accessory, clearOpacity_).adjusted(0.5, 0.5, -0.5, -0.5),
                   Theme::tertiaryLabel(), 1);
    }
    if (progressOpacity_ > 0) {
        // Replaces the opacity set for the clear symbol rather than multiplying it, so both can be
        // drawn during a cross-fade.
        painter.setOpacity(progressOpacity_);
        const QRectF box = scaled(f.accessory, progressOpacity_);
        const QPointF c = box.center();
        for (int i = 0; i < 12; ++i) {
            const double a = (i / 12.0 + spinnerTurn_) * 2 * std::numbers::pi;
            // Twelve spokes stand 30 degrees apart, their alpha rising from 0.1375 at the first to
            // 0.55 at the last, further scaled by the painter's opacity.
            painter.setPen(QPen(Theme::labelAlpha(0.55 * (0.25 + 0.75 * i / 11.0)), 1.4, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(c + QPointF(std::cos(a) * 3.5, std::sin(a) * 3.5),
                             c + QPointF(std::cos(a) * 7, std::sin(a) * 7));
        }
    }
}

}  // namespace nuvra::app
