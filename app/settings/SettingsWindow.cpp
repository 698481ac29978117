#include "settings/SettingsWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "present/L10n.h"
#include "settings/RecorderKey.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsModel.h"

namespace nuvra::app {

// Sits in front of every widget of the application while recording and takes the key presses meant
// for this window, so Tab, the arrows or Return reach the recorder instead of moving the focus,
// scrolling or pressing a button. Other windows' keys pass.
class SettingsWindow::KeyMonitor : public QObject {
public:
    explicit KeyMonitor(SettingsWindow& window) : window_(window) {}
    ~KeyMonitor() override { setActive(false); }
    // Recording usually ends inside the monitor's own call; Qt allows a filter to remove itself there.
    void setActive(bool active) {
        if (active == active_) return;
        active_ = active;
        if (active)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (!active_) return false;
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget || widget->window() != &window_) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            // Accepting keeps the press from becoming a shortcut; it then arrives as a KeyPress.
            key->accept();
            return true;
        }
        if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
            if (const std::optional<RecorderKey> pressed = RecorderKey::from(*key))
                window_.model_.record(pressed->keyCode, pressed->modifiers);
        }
        return true;
    }

private:
    SettingsWindow& window_;
    bool active_ = false;
};

SettingsWindow::SettingsWindow(SettingsModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
    setWindowTitle(QString::fromStdString(L10n::text("settings.title")));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    monitor_ = std::make_unique<KeyMonitor>(*this);
    form_ = new SettingsForm(model_, this);
    column->addWidget(form_);
    resizeToContent();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::resizeToContent() { setFixedSize(SettingsModel::formWidth, model_.contentHeight()); }

void SettingsWindow::followRecording() { monitor_->setActive(model_.recording()); }

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // The window is kept for the next opening; a close only hides it (hideEvent does the rest).
    event->accept();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    model_.stopRefreshing();
    model_.cancelRecording();
    QWidget::hideEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if ((key == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
        (key == Qt::Key_W && modifiers == Qt::ControlModifier)) {
        close();
        return;
    }
    // Qt's plain buttons answer Space only; here Return acts on the focused one too (Rebuild Index, Add
    // Folder…), as a dialog's buttons do.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier && !event->isAutoRepeat()) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) model_.cancelRecording();
    QWidget::changeEvent(event);
}

}  // namespace nuvra::app
