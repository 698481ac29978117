#pragma once

#include <QAbstractButton>
#include <functional>

namespace nuvra::app {

// The shortcut recorder's face: the shortcut (or "press a new shortcut" while recording) on a faint
// rounded plate, outlined in the accent colour while recording. A click, Space or Return begins
// recording (onBegin); losing the keyboard focus while recording cancels it (onCancel). The keys
// pressed while recording are taken by the window's key monitor, never by the button.
class RecorderButton : public QAbstractButton {
public:
    static constexpr int buttonWidth = 120, buttonHeight = 24;

    explicit RecorderButton(QWidget* parent = nullptr);

    bool recording() const { return recording_; }
    // The title, with the button widened beyond its usual width when the title needs it ("Press a new
    // shortcut" does in English), so it is never cut.
    void setTitle(const QString& title);
    void setRecording(bool recording);
    std::function<void()> onBegin;
    std::function<void()> onCancel;

    QSize sizeHint() const override { return {buttonWidth, buttonHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void begin();

    bool recording_ = false;
};

}  // namespace nuvra::app
