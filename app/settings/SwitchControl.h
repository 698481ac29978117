#pragma once

#include <QAbstractButton>
#include <functional>

namespace nuvra::app {

// An on/off switch: a capsule track, the accent colour when on, with a white knob at the end that is
// on. Clicking or Space flips it and calls onToggle with the new state; setOn() changes only the look,
// so the model can put the switch back to what really happened.
class SwitchControl : public QAbstractButton {
public:
    static constexpr int trackWidth = 36, trackHeight = 20;

    explicit SwitchControl(QWidget* parent = nullptr);

    bool on() const { return isChecked(); }
    void setOn(bool on);
    std::function<void(bool on)> onToggle;

    QSize sizeHint() const override { return {trackWidth, trackHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
};

}  // namespace nuvra::app
