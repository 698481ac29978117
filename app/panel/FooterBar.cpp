/*
 * Paints the status line and the toast into the same frame and cross-fades them through two
 * opacities. showToast raises the toast and starts a single-shot timer, whose end fades the status
 * back in. The toast timer also decides what assistive technology is told: while it runs, the
 * accessible name stays the toast's and a status announcement that falls due is dropped. Geometry
 * comes from relayout, which has to run again whenever the width, the hint labels or their
 * visibility change, because painting uses the stored status frame.
 */
#include "panel/FooterBar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "chrome/Accessibility.h"
#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "panel/PanelLayout.h"
#include "present/L10n.h"

namespace nuvra::app {

namespace {

QFont keyFont() { return Theme::font(10.5, Theme::Weight::medium); }
QFont textFont() { return Theme::font(11.5); }

}  // namespace

// The label's key is kept, not just its text, so that retranslate can look it up again after a
// change of language.
KeyHint::KeyHint(QString key, std::string labelKey, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), labelKey_(std::move(labelKey)) {
    retranslate();
}

void KeyHint::retranslate() {
    label_ = QString::fromStdString(L10n::text(labelKey_));
    Accessibility::setRole(this, QAccessible::StaticText);
    setAccessibleName(label_);
    // A copy, because QString::replace changes the string in place and key_ is still what gets
    // painted and measured. "Ctrl ↩" is thus described as "Ctrl Return".
    QString spoken = key_;
    setAccessibleDescription(spoken.replace(QStringLiteral("↩"), QStringLiteral("Return")));
}

int KeyHint::keyWidth() const { return Theme::textWidth(key_, keyFont()); }
int KeyHint::labelWidth() const { return Theme::textWidth(label_, textFont()); }

void KeyHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The key's width plus 5 on either side, but at least the height of 18, so a narrow key gets a
    // square cap. A key 6 wide gives 18, one 30 wide gives 40, and the label then starts at 45.
    const double keycap = std::max(keyWidth() + 10.0, 18.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::labelAlpha(0.07));
    painter.drawRoundedRect(QRectF(0, 0, keycap, 18), 5, 5);
    painter.setFont(keyFont());
    painter.setPen(Theme::secondaryLabel());
    painter.drawText(QRectF(0, 0, keycap, 18), Qt::AlignCenter | Qt::TextSingleLine, key_);
    painter.setFont(textFont());
    painter.setPen(Theme::tertiaryLabel());
    painter.drawText(QRectF(keycap + 5, 1, width() - keycap - 5, 16),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
}

FooterBar::FooterBar(QWidget* parent)
    : QWidget(parent),
      toastTimer_(new QTimer(this)),
      statusAnnouncement_(new QTimer(this)),
      notice_(new QWidget(this)) {
    Accessibility::setRole(this, QAccessible::StatusBar);
    // It paints nothing and takes no pointer: it is there to be shown, which is what a screen reader hears.
    Accessibility::setRole(notice_, QAccessible::Notification);
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice_->hide();
    statusAnnouncement_->setSingleShot(true);
    statusAnnouncement_->setInterval(statusAnnounceMs);
    connect(statusAnnouncement_, &QTimer::timeout, this, [this] {
        // A status that falls due under a toast is not kept for later. One set 1000 ms into a
        // toast is due at 1500 and dropped; one set at 2300 is due at 2800, after the toast's
        // 2560, and is spoken.
        if (!toastTimer_->isActive()) announce(status_);
    });
    // The panel's ⌘ shortcuts are Ctrl shortcuts here.
    hints_ = {new KeyHint(QStringLiteral("↩"), "hint.open", this),
              new KeyHint(QStringLiteral("Ctrl ↩"), "hint.reveal", this),
              new KeyHint(QStringLiteral("Ctrl Y"), "hint.preview", this),
              new KeyHint(QStringLiteral("Ctrl C"), "hint.copy", this)};
    for (KeyHint* hint : hints_) hint->hide();
    toastTimer_->setSingleShot(true);
    toastTimer_->setInterval(2560);
    // The accessible name returns to the latest status, which may have changed under the toast
    // without touching the name.
    connect(toastTimer_, &QTimer::timeout, this, [this] {
        fadeTo(0, 1, 0.12);
        notice_->hide();
        setAccessibleName(status_);
    });
}

void FooterBar::setStatus(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    if (!toastTimer_->isActive()) setAccessibleName(status_);
    // Starting a running timer restarts it, so only the last of a burst is announced: changes at
    // 0, 300 and 400 ms lead to one announcement at 900. An unchanged status returned above and
    // does not prolong the wait.
    if (QAccessible::isActive()) statusAnnouncement_->start();
    update();
}

void FooterBar::announce(const QString& text) {
    if (!QAccessible::isActive()) return;
    // Named before it is shown, so the new text is in place when the notification appears.
    notice_->setAccessibleName(text);
    // Shown anew for each announcement: the appearing is what is spoken.
    notice_->hide();
    notice_->show();
}

void FooterBar::setActionable(bool actionable) {
    actionable_ = actionable;
    for (KeyHint* hint : hints_) hint->setVisible(actionable);
    relayout();
}

void FooterBar::retranslate() {
    for (KeyHint* hint : hints_) hint->retranslate();
    relayout();
}

// Hints are measured here each time, since a new language changes their label widths. The
// notification gets the same place as the status text.
void FooterBar::relayout() {
    QVector<PanelLayout::HintSize> sizes;
    for (const KeyHint* hint : hints_) sizes.push_back({hint->keyWidth(), hint->labelWidth()});
    const PanelLayout::FooterFrames f = PanelLayout::footer(sizes, width(), actionable_);
    for (int i = 0; i < hints_.size(); ++i) hints_[i]->setGeometry(f.hints[i].toAlignedRect());
    statusFrame_ = f.status;
    notice_->setGeometry(statusFrame_.toAlignedRect());
    update();
}

void FooterBar::resizeEvent(QResizeEvent*) { relayout(); }

bool FooterBar::toastTimerActive() const { return toastTimer_->isActive(); }
int FooterBar::toastTimerRemainingMs() const { return toastTimer_->remainingTime(); }

// Both fades start from the current opacities, so a toast that arrives during a fade-out goes on
// from there without a jump. Without animation the end values are set at once, which also covers a
// panel that is not visible.
void FooterBar::fadeTo(double toast, double status, double seconds) {
    const bool animated = window() != nullptr && window()->isVisible() && !Motion::reducedMotion();
    if (!animated) {
        toastOpacity_ = toast;
        statusOpacity_ = status;
        update();
        return;
    }
    // The callbacks may run after this call has returned, so they reach the bar through a
    // QPointer, which turns null when the widget is destroyed.
    QPointer<FooterBar> guard(this);
    Motion::animate(this, "toast", toastOpacity_, toast, Motion::Timing::basic(seconds), [guard](double v) {
        if (!guard) return;
        guard->toastOpacity_ = v;
        guard->update();
    });
    Motion::animate(this, "status", statusOpacity_, status, Motion::Timing::basic(seconds), [guard](double v) {
        if (!guard) return;
        guard->statusOpacity_ = v;
        guard->update();
    });
}

void FooterBar::showToast(ToastKind kind, const std::string& value, bool snapshot) {
    // Stopped first, so the end of an earlier toast cannot fade out this one; a snapshot returns
    // below without starting it again and so stays up.
    toastTimer_->stop();
    toast_ = QString::fromStdString(Presentation::toastText(kind, value, L10n::chinese()));
    setAccessibleName(toast_);
    // A status still waiting to be announced would otherwise come due right behind the toast's own
    // announcement.
    statusAnnouncement_->stop();
    announce(toast_);
    if (snapshot) {
        statusOpacity_ = 0;
        toastOpacity_ = 1;
        toastOffset_ = 0;
        update();
        return;
    }
    // Read before fadeTo, which can change the opacity it tests.
    const bool wasVisible = toastOpacity_ > 0;
    fadeTo(1, 0, 0.16);
    const bool animated = window() != nullptr && window()->isVisible() && !Motion::reducedMotion();
    if (animated) {
        QPointer<FooterBar> guard(this);
        // A fresh toast starts 6 below its place and rises to 0. One that replaces a visible toast
        // starts from the current offset: at rest that is 0 and nothing moves, in mid-slide it
        // simply continues.
        Motion::animate(this, "toastSlide", wasVisible ? toastOffset_ : 6.0, 0,
                        Motion::Timing::basic(0.16, QEasingCurve::OutQuad), [guard](double v) {
                            if (!guard) return;
                            guard->toastOffset_ = v;
                            guard->update();
                        });
    } else {
        toastOffset_ = 0;
    }
    // The 2560 ms count from here and include the 160 ms fade-in, so an animated toast stands at
    // full strength for about 2400 ms before the 120 ms fade-out.
    toastTimer_->start();
}

// During a cross-fade both texts are drawn over each other in the one frame, each under its own
// opacity. A long status loses its end, while a long toast loses its middle and keeps both ends.
void FooterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = textFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    if (statusOpacity_ > 0) {
        painter.setOpacity(statusOpacity_);
        painter.setPen(Theme::tertiaryLabel());
        painter.drawText(statusFrame_, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(status_, Qt::ElideRight, statusFrame_.width()));
    }
    if (toastOpacity_ > 0) {
        painter.setOpacity(toastOpacity_);
        painter.setPen(Theme::label());
        painter.drawText(statusFrame_.translated(0, toastOffset_),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(toast_, Qt::ElideMiddle, statusFrame_.width()));
    }
}

}  // namespace nuvra::app
