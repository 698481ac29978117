#include "panel/SearchPanel.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "chrome/Motion.h"
#include "panel/PanelIndexListener.h"
#include "panel/PanelPlacement.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchViewController.h"
#include "panel/SurfaceTint.h"
#include "present/L10n.h"
#include "system/AppLog.h"
#include "system/X11Focus.h"
#include "system/X11WindowState.h"

namespace nuvra::app {

namespace {

constexpr double showSeconds = 0.12;
constexpr double hideSeconds = 0.13;
constexpr double reducedSeconds = 0.1;
// The content starts this far below its place and springs up into it.
constexpr int settleOffset = 8;
constexpr double hideScale = 0.985;

}  // namespace

SearchPanel::SearchPanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    // A frameless window has no title to show; assistive technology reads this name instead.
    setAccessibleName(QString::fromStdString(L10n::text("panel.title")));
    controller_ = std::make_unique<SearchViewController>(/*snapshot=*/false);
    controller_->view()->setParent(this);
    controller_->panelVisible = [this] { return isVisible(); };
    controller_->panelHiding = [this] { return hiding_; };
    controller_->hidePanel = [this] { hidePanel(PanelSource::interaction); };
    controller_->hideIfInactive = [this] { hideIfInactive(); };
    listener_ = std::make_shared<PanelIndexListener>(controller_.get());
    resize(800, 560);
    X11WindowState::keepSkippingTaskbarAndPager(this);
}

SearchPanel::~SearchPanel() {
    listener_->detach();
    // The view is the controller's; take it back before QWidget deletes its children.
    controller_->view()->setParent(nullptr);
    controller_.reset();
}

void SearchPanel::setManager(IndexManager* manager) { controller_->manager = manager; }

void SearchPanel::resizeEvent(QResizeEvent*) { controller_->view()->setGeometry(rect()); }

void SearchPanel::place() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    setGeometry(panelPlacement(screen->geometry(), screen->availableGeometry()));
}

void SearchPanel::showPanel(PanelSource source) {
    const bool wasVisible = isVisible();
    if (!wasVisible) place();
    AppLog::panelShown(panelSourceName(source));
    ++generation_;
    hiding_ = false;
    const bool reduced = Motion::reducedMotion();
    QWidget* content = controller_->view();
    if (!wasVisible) {
        setWindowOpacity(0);
        if (!reduced) content->move(0, settleOffset);
    }
    if (!reduced && content->geometry() != rect()) {
        Motion::frame(content, rect(), Motion::Timing::springy(Motion::Spring{}));
    } else {
        Motion::frame(content, rect());
    }
    if (!wasVisible) X11WindowState::skipTaskbarAndPager(this);
    show();
    if (!wasVisible) X11WindowState::askSkipTaskbarAndPager(this);
    raise();
    activateWindow();
    // Qt's activation alone loses to the application that holds the focus when the hot key is pressed.
    X11Focus::take(this);
    controller_->panelWillShow();
    SearchInput* input = controller_->searchField()->input();
    if (input->isEnabled()) {
        input->setFocus();
        input->selectAll();
    }
    const double from = windowOpacity();
    Motion::animate(this, "fade", from, 1,
                    Motion::Timing::basic(reduced ? reducedSeconds : showSeconds, QEasingCurve::OutQuad),
                    [this](double value) { setWindowOpacity(value); });
}

void SearchPanel::hidePanel(PanelSource source) {
    if (!isVisible() || hiding_) return;
    AppLog::panelHidden(panelSourceName(source));
    const uint64_t generation = ++generation_;
    hiding_ = true;
    controller_->results()->cancelPress();
    const bool reduced = Motion::reducedMotion();
    if (!reduced) {
        // The content shrinks to 0.985 of its size about its centre as it fades: its frame stands in for
        // a scale, and the next show springs it back.
        const QRect full = rect();
        const QSize small(qRound(full.width() * hideScale), qRound(full.height() * hideScale));
        const QRect shrunk(full.center() - QPoint(small.width() / 2, small.height() / 2), small);
        Motion::frame(controller_->view(), shrunk, Motion::Timing::basic(hideSeconds, QEasingCurve::InQuad));
    }
    const double from = windowOpacity();
    QPointer<SearchPanel> self(this);
    Motion::animate(this, "fade", from, 0,
                    Motion::Timing::basic(reduced ? reducedSeconds : hideSeconds, QEasingCurve::InQuad),
                    [self, generation](double value) {
                        if (!self) return;
                        self->setWindowOpacity(value);
                        // Only the latest hide may take the window away: a show since then owns it.
                        if (value > 0 || !self->hiding_ || self->generation_ != generation) return;
                        self->hiding_ = false;
                        self->hide();
                        self->controller_->panelDidHide();
                        if (self->didHide) self->didHide();
                    });
}

void SearchPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        QTimer::singleShot(0, this, [this] { hideIfInactive(); });
}

void SearchPanel::hideIfInactive() {
    if (isActiveWindow() || controller_->holdsPanel()) return;
    hidePanel(PanelSource::interaction);
}

}  // namespace nuvra::app
