#pragma once

#include <QWidget>
#include <functional>

namespace nuvra::app {

// The panel's rounded surface: in a snapshot (or without a compositor) an opaque base first, then a
// light or dark wash and a hairline border one device pixel wide. Never takes the mouse.
class SurfaceTint : public QWidget {
public:
    SurfaceTint(bool opaqueBase, QWidget* parent = nullptr);
    void setOpaqueBase(bool opaque);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool opaqueBase_;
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
