#pragma once

#include <QWidget>

namespace nuvra::app {

// The application's icon as the welcome window shows it: a magnifier on a rounded accent plate.
class WelcomeIcon : public QWidget {
public:
    static constexpr int side = 72;
    explicit WelcomeIcon(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace nuvra::app
