#pragma once

#include <memory>

namespace nuvra::app {

class SettingsModel;
class SettingsWindow;

// Owns the settings window (created at once, kept when closed) and keeps it at the model's content
// size. The application makes one on the first request, sets the model's manager and callbacks, and
// calls present() each time the user asks for the settings.
class SettingsWindowController {
public:
    // `model` must outlive the controller.
    explicit SettingsWindowController(SettingsModel& model);
    ~SettingsWindowController();
    SettingsWindowController(const SettingsWindowController&) = delete;
    SettingsWindowController& operator=(const SettingsWindowController&) = delete;

    // When hidden: starts the model's refresh, sizes the window and centres it on the screen under
    // the pointer. Then raises it and gives it the keyboard.
    void present();

    SettingsWindow* window() const { return window_.get(); }
    SettingsModel& model() const { return model_; }

private:
    SettingsModel& model_;
    std::unique_ptr<SettingsWindow> window_;
};

}  // namespace nuvra::app
