#pragma once

#include <QAbstractButton>

namespace nuvra::app {

// The form's push button: its title on a faint rounded plate with a hairline edge, like the recorder
// beside it, a little darker under the pointer and while pressed; dimmed when disabled.
class FormButton : public QAbstractButton {
public:
    static constexpr int buttonHeight = 26;

    explicit FormButton(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

}  // namespace nuvra::app
