#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

#include "panel/ResultCell.h"
#include "panel/ResultItem.h"
#include "search/Searcher.h"
#include "system/IconProvider.h"

class QMenu;

namespace nuvra::app {

// The result list. It holds the result (whose id array is the whole model) and builds rows only for
// the cells it paints, so a result of a million ids costs no more to show than one of ten. The
// selection and hover plates are painted behind the rows at their own (animatable) rectangles. It
// never takes the keyboard focus: the field keeps it and the controller drives the list.
class ResultsView : public QAbstractScrollArea {
public:
    explicit ResultsView(QWidget* parent = nullptr);

    const std::shared_ptr<const SearchResult>& result() const { return result_; }
    int rowCount() const;
    std::optional<int> selectedRow() const { return selected_; }

    void show(std::shared_ptr<const SearchResult> result, int selection, bool resetScroll);
    void setSelection(int row, bool reveal);
    void move(int step, bool repeatKey);
    void page(int direction, bool repeatKey);

    std::optional<ResultItem> item(int row) const;
    std::optional<ResultItem> selectedItem() const;
    std::optional<uint32_t> selectedID() const;

    IconProvider& icons() { return icons_; }
    // The content of a visible row as it is painted (for tests and the tool tip).
    ResultCell cell(int row);
    // Builds the rows in view, which starts their icon loads, without painting them.
    void prepareVisibleRows();

    QRectF selectionPlate() const { return selectionPlate_; }
    bool selectionPlateVisible() const { return selected_.has_value(); }

    bool repeating = false;
    std::function<void()> onOpen;
    std::function<void()> onSelection;
    std::function<QMenu*(int row)> onContextMenu;

    // The language of dates: the snapshot's override or the user's.
    std::function<bool()> chinese;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollRange();
    void placeSelection();
    void scrollToRow(int row);
    std::optional<int> rowAt(QPointF viewportPoint) const;
    double offset() const;

    std::shared_ptr<const SearchResult> result_;
    std::optional<int> selected_;
    std::optional<int> hoverRow_;
    QRectF selectionPlate_;
    QHash<int, ResultCell> cells_;
    IconProvider icons_;
    std::string home_;
};

}  // namespace nuvra::app
