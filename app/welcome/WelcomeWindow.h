#pragma once

#include <QWidget>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace nuvra::app {

class ChromeButton;
class WelcomeModel;

// The first-launch window, 420 wide and as high as its content: icon, name, subtitle, the shortcut as
// key caps, "change shortcut", the whole-disk permission block and the Start button. Return presses
// Start, and so does closing the window until the application has begun closing it itself.
class WelcomeWindow : public QWidget {
public:
    static constexpr int contentWidth = 420;

    // `model` must outlive the window.
    WelcomeWindow(WelcomeModel& model, bool snapshot, QWidget* parent = nullptr);
    ~WelcomeWindow() override;

    // Shows the window centred on the screen under the pointer (when not already shown) and gives it
    // the keyboard.
    void present();
    // The application closes the window itself after the welcome is finished.
    void setFinishing() { finishing_ = true; }
    // Lays the content out for the model's current state at the fixed width.
    void resizeToContent();

    // For tests: the parts whose state follows the model.
    std::vector<QWidget*> keycaps() const { return keycaps_; }
    QWidget* keycapGroup() const { return caps_; }
    ChromeButton* copyButton() const { return copyButton_; }
    QLabel* caption() const { return caption_; }
    QWidget* grantedBadge() const { return granted_; }
    ChromeButton* startButton() const { return start_; }
    ChromeButton* changeShortcutButton() const { return change_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void followModifiers();

    WelcomeModel& model_;
    bool snapshot_;
    bool finishing_ = false;
    QWidget* caps_ = nullptr;
    QHBoxLayout* capsRow_ = nullptr;
    std::vector<QWidget*> keycaps_;
    QLabel* caption_ = nullptr;
    QLabel* command_ = nullptr;
    ChromeButton* copyButton_ = nullptr;
    QWidget* granted_ = nullptr;
    ChromeButton* change_ = nullptr;
    ChromeButton* start_ = nullptr;
};

}  // namespace nuvra::app
