/*
 * Wires the settings model to its window: a content change reported by the model updates the key
 * capture and the window's size, and present() places a hidden window and brings it forward.
 */
#include "settings/SettingsWindowController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "settings/SettingsModel.h"
#include "settings/SettingsWindow.h"

namespace nuvra::app {

SettingsWindowController::SettingsWindowController(SettingsModel& model)
    : model_(model), window_(std::make_unique<SettingsWindow>(model)) {
    model_.onContentChange = [this] {
        window_->followRecording();
        window_->resizeToContent();
    };
}

// The model may outlive the controller; it must not call into the window afterwards.
SettingsWindowController::~SettingsWindowController() { model_.onContentChange = nullptr; }

void SettingsWindowController::present() {
    if (!window_->isVisible()) {
        model_.startRefreshing();
        window_->resizeToContent();
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // Needs the size set just above: an area 1920 wide at x 0 and a window 600 wide give x
            // 660.
            window_->move(area.x() + (area.width() - window_->width()) / 2,
                          area.y() + (area.height() - window_->height()) / 2);
        }
    }
    // A window that is already open skips the placing and stays where the user moved it.
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace nuvra::app
