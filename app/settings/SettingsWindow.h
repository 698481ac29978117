#pragma once

#include <QWidget>
#include <memory>

namespace nuvra::app {

class SettingsForm;
class SettingsModel;

// The settings window: the form at the model's width and height. Closing only hides it; hiding stops
// the model's refresh and cancels a recording, and so does the window losing the keyboard. While the
// model records, every key pressed in this window goes to the recorder, whichever widget has the focus.
class SettingsWindow : public QWidget {
public:
    // `model` must outlive the window.
    explicit SettingsWindow(SettingsModel& model, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsForm* form() const { return form_; }
    // Fixes the window at the model's content size.
    void resizeToContent();
    // Starts or stops taking the window's keys for the recorder, following the model.
    void followRecording();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Escape and Ctrl+W close the window; Return presses the focused button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    class KeyMonitor;

    SettingsModel& model_;
    SettingsForm* form_;
    std::unique_ptr<KeyMonitor> monitor_;
};

}  // namespace nuvra::app
