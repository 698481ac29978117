#pragma once

#include <QString>
#include <QWidget>

namespace nuvra::app {

// One key of the shortcut as a key cap: the name in a 19-pixel medium font with 12 pixels either side,
// at least 44 wide and exactly 44 high, on a rounded plate (radius 10) with a hairline outline; the
// plate takes the accent colour at 18 % while the key is held.
class WelcomeKeycap : public QWidget {
public:
    static constexpr int capHeight = 44;
    static constexpr int capMinimumWidth = 44;
    static constexpr int padding = 12;
    static constexpr double radius = 10;

    WelcomeKeycap(const QString& text, bool held, QWidget* parent = nullptr);

    bool held() const { return held_; }
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    bool held_;
};

}  // namespace nuvra::app
