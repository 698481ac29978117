#include "welcome/WelcomeWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "chrome/Accessibility.h"
#include "chrome/ChromeButton.h"
#include "chrome/Theme.h"
#include "present/L10n.h"
#include "settings/Shortcut.h"
#include "welcome/WelcomeIcon.h"
#include "welcome/WelcomeKeycap.h"
#include "welcome/WelcomeModel.h"

namespace nuvra::app {

namespace {

constexpr int marginSide = 28, marginTop = 36, marginBottom = 24;
constexpr int startHeight = 36;

QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

QLabel* label(const QString& content, double pixels, Theme::Weight weight, const QColor& colour) {
    auto* view = new QLabel(content);
    view->setFont(Theme::font(pixels, weight));
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, colour);
    view->setPalette(palette);
    return view;
}

// A one-pixel line in the separator colour across the content.
class Separator : public QWidget {
public:
    Separator() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double line = Theme::hairline(this);
        painter.fillRect(QRectF(0, 0, width(), line), Theme::separator());
    }
};

// "Granted" after an 8-pixel green dot.
class GrantedBadge : public QWidget {
public:
    GrantedBadge() {
        Accessibility::setRole(this, QAccessible::StaticText);
        setAccessibleName(text("welcome.permission.granted"));
        setFont(Theme::font(12));
        setFixedSize(8 + 6 + Theme::textWidth(text("welcome.permission.granted"), font()), 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(QRectF(0, height() / 2.0 - 4, 8, 8));
        painter.setPen(Theme::secondaryLabel());
        painter.setFont(font());
        painter.drawText(QRect(14, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text("welcome.permission.granted"));
    }
};

}  // namespace

WelcomeWindow::WelcomeWindow(WelcomeModel& model, bool snapshot, QWidget* parent)
    // Only a close button: the window is as high as its content and never resized, so minimising or
    // maximising it offers nothing.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(model),
      snapshot_(snapshot) {
    setWindowTitle(QStringLiteral("Nuvra"));
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(marginSide, marginTop, marginSide, marginBottom);
    column->setSpacing(0);
    column->addWidget(new WelcomeIcon, 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(label(QStringLiteral("Nuvra"), 24, Theme::Weight::semibold, Theme::label()), 0, Qt::AlignHCenter);
    column->addSpacing(6);
    QLabel* subtitle = label(text("welcome.subtitle"), 13, Theme::Weight::regular, Theme::secondaryLabel());
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);
    column->addSpacing(22);

    // The caps sit in a group a screen reader reads as the shortcut's text ("Super+Shift+F").
    caps_ = new QWidget;
    Accessibility::setRole(caps_, QAccessible::Grouping);
    capsRow_ = new QHBoxLayout(caps_);
    capsRow_->setContentsMargins(0, 0, 0, 0);
    capsRow_->setSpacing(8);
    column->addWidget(caps_);
    column->addSpacing(12);
    const QString changeTitle = text("welcome.changeHotkey");
    change_ = new ChromeButton(changeTitle, ChromeButton::Style::plain, 13, Theme::Weight::regular);
    change_->setTextTint(Theme::accent());
    change_->setFixedSize(change_->titleWidth() + 16, 24);
    // The three buttons take the focus in reading order; Space and Return press the focused one.
    change_->setFocusPolicy(Qt::StrongFocus);
    change_->onPress = [this] {
        if (model_.onSettings) model_.onSettings();
    };
    column->addWidget(change_, 0, Qt::AlignHCenter);
    column->addSpacing(22);
    column->addWidget(new Separator);
    column->addSpacing(18);

    auto* permission = new QHBoxLayout;
    permission->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    QLabel* heading = label(text("welcome.permission"), 13, Theme::Weight::medium, Theme::label());
    words->addWidget(heading);
    caption_ = label(QString(), 11.5, Theme::Weight::regular, Theme::secondaryLabel());
    caption_->setWordWrap(true);
    words->addWidget(caption_);
    command_ =
        label(QString::fromStdString(model_.grantCommand()), 11, Theme::Weight::regular, Theme::secondaryLabel());
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(command_->font().pointSizeF());
    command_->setFont(mono);
    command_->setWordWrap(true);
    command_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    permission->addLayout(words, 1);
    copyButton_ =
        new ChromeButton(text("welcome.permission.open"), ChromeButton::Style::plain, 12, Theme::Weight::medium);
    copyButton_->setTextTint(Theme::accent());
    // Its title sits on the heading's line and ends at the content's right margin, as the command
    // below does.
    copyButton_->setFixedSize(copyButton_->titleWidth() + 1, heading->sizeHint().height());
    copyButton_->onPress = [this] { model_.openPermissions(); };
    copyButton_->setFocusPolicy(Qt::StrongFocus);
    permission->addWidget(copyButton_, 0, Qt::AlignTop);
    granted_ = new GrantedBadge;
    permission->addWidget(granted_, 0, Qt::AlignTop);
    column->addLayout(permission);
    // The command gets the whole width so a usual install path stays on one line.
    column->addSpacing(6);
    column->addWidget(command_);
    column->addSpacing(24);

    start_ = new ChromeButton(text("welcome.start"), ChromeButton::Style::primary, 13, Theme::Weight::medium);
    start_->setFixedHeight(startHeight);
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    start_->onPress = [this] {
        if (model_.onStart) model_.onStart();
    };
    start_->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(start_);
    // The window opens on its default button, without a ring; Tab goes on to the others.
    start_->setFocus(Qt::OtherFocusReason);

    model_.onContentChange = [this] {
        refresh();
        resizeToContent();
    };
    refresh();
    resizeToContent();
}

// The model may outlive the window; it must not call into it afterwards.
WelcomeWindow::~WelcomeWindow() { model_.onContentChange = nullptr; }

void WelcomeWindow::refresh() {
    for (QWidget* cap : keycaps_) delete cap;
    keycaps_.clear();
    while (capsRow_->count() > 0) delete capsRow_->takeAt(0);
    capsRow_->addStretch(1);
    for (const WelcomeModel::Keycap& cap : model_.keycaps()) {
        auto* view = new WelcomeKeycap(QString::fromStdString(cap.text), cap.held);
        view->setAccessibleName(view->text());
        capsRow_->addWidget(view);
        // A layout shows a widget added to a window on screen only later, by a queued call, and leaves
        // it out until then: measured now, the window would lose the row for good.
        view->show();
        keycaps_.push_back(view);
    }
    capsRow_->addStretch(1);
    caps_->setAccessibleName(QString::fromStdString(Shortcut::symbols(model_.keyCode(), model_.modifiers())));

    caption_->setText(
        text(model_.waiting() && !model_.granted() ? "welcome.permission.waiting" : "welcome.permission.caption"));
    command_->setVisible(!model_.granted());
    copyButton_->setVisible(!model_.granted());
    granted_->setVisible(model_.granted());
}

void WelcomeWindow::resizeToContent() {
    layout()->activate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(contentWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedSize(contentWidth, height);
}

void WelcomeWindow::present() {
    resizeToContent();
    if (!isVisible()) {
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            move(area.x() + (area.width() - contentWidth) / 2, area.y() + (area.height() - height()) / 2);
        }
    }
    show();
    raise();
    activateWindow();
}

void WelcomeWindow::closeEvent(QCloseEvent* event) {
    if (finishing_) {
        event->accept();
        return;
    }
    // Closing means the same as Start: the welcome ends either way and the index must begin.
    event->ignore();
    if (model_.onStart) model_.onStart();
}

void WelcomeWindow::followModifiers() {
    if (!snapshot_) model_.setHeld(WelcomeModel::shortcutModifiers(QGuiApplication::queryKeyboardModifiers()));
}

void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (model_.onStart) model_.onStart();
        return;
    }
    followModifiers();
    QWidget::keyPressEvent(event);
}

void WelcomeWindow::keyReleaseEvent(QKeyEvent* event) {
    followModifiers();
    QWidget::keyReleaseEvent(event);
}

void WelcomeWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            followModifiers();
        else
            model_.setHeld(0);
    }
    QWidget::changeEvent(event);
}

}  // namespace nuvra::app
