#pragma once

#include <QAbstractButton>

namespace nuvra::app {

// A borderless filled circle with a minus cut out, in the tertiary label colour (brighter on hover):
// the remove button of an excluded folder's row.
class RemoveButton : public QAbstractButton {
public:
    static constexpr int side = 18;

    explicit RemoveButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

}  // namespace nuvra::app
