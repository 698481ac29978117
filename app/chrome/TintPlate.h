#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace nuvra::app {

// A rounded plate of one colour. The colour is asked for at every paint, so a plate whose colour
// depends on the appearance follows a switch between light and dark without being re-created.
// It never takes the mouse.
class TintPlate : public QWidget {
public:
    TintPlate(double radius, std::function<QColor()> color, QWidget* parent = nullptr);

    double radius() const { return radius_; }
    QColor color() const { return color_(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    std::function<QColor()> color_;
};

// A hairline one device pixel high in the separator colour. Its widget is one logical pixel high; the
// line sits `offset` logical pixels below the widget's top, so a line can fall between logical pixels.
class SeparatorView : public QWidget {
public:
    explicit SeparatorView(QWidget* parent = nullptr);
    void setLineOffset(double offset);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double offset_ = 0;
};

}  // namespace nuvra::app
