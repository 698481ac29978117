#pragma once

#include <QWidget>
#include <functional>

namespace nuvra::app {

// The panel's rounded surface: an opaque base, then a light or dark wash and a hairline border one
// device pixel wide. Never takes the mouse. The base is there even under a compositor: nothing here
// blurs what lies behind a window, and the wash alone left the text over other windows' text.
class SurfaceTint : public QWidget {
public:
    explicit SurfaceTint(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The root view of the panel's content: clips nothing itself (the tint draws the rounded shape) and
// reports resizes so the controller lays its children out.
class PanelSurface : public QWidget {
public:
    PanelSurface(bool snapshot, QWidget* parent = nullptr);

    bool snapshot() const { return snapshot_; }
    SurfaceTint* tint() const { return tint_; }
    std::function<void()> onLayout;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool snapshot_;
    SurfaceTint* tint_;
};

}  // namespace nuvra::app
