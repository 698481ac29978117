#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QRectF>
#include <functional>
#include <memory>
#include <optional>

#include "chrome/Accessibility.h"
#include "panel/PanelLayout.h"
#include "panel/ResultCell.h"
#include "panel/ResultItem.h"
#include "search/Searcher.h"
#include "system/IconProvider.h"

class QMenu;
class QMimeData;
class QTimer;

namespace nuvra::app {

class OverlayScroller;

// The result list. It holds the result (whose id array is the whole model) and builds rows only for
// the cells it paints, so a result of a million ids costs no more to show than one of ten. The
// selection and hover plates are painted behind the rows at their own (animatable) rectangles. It
// never takes the keyboard focus: the field keeps it and the controller drives the list. To assistive
// technology the moves of the selection are moves of the focus among the rows (ResultsAccessible).
class ResultsView : public QAbstractScrollArea, public AccessibleView {
public:
    explicit ResultsView(QWidget* parent = nullptr);

    const std::shared_ptr<const SearchResult>& result() const { return result_; }
    int rowCount() const;
    std::optional<int> selectedRow() const { return selected_; }

    void show(std::shared_ptr<const SearchResult> result, int selection, bool resetScroll);
    // A newer version of the same query's result, applied in place keeping the selected entry and the
    // scroll position; held back while the user scrolls or drags, and applied when that ends.
    void refresh(std::shared_ptr<const SearchResult> result);
    const std::shared_ptr<const SearchResult>& pendingRefresh() const { return pendingRefresh_; }
    void clearPendingRefresh() { pendingRefresh_.reset(); }
    enum class RefreshKind { unchanged, valuesOnly, newItems };
    static RefreshKind classify(const SearchResult* old, const SearchResult& fresh);

    // Plays the press on the selected row, then runs `action` (at once with reduced motion).
    void pressOpen(std::function<void()> action);
    // Abandons a pending press: its action never runs.
    void cancelPress();
    bool pressPending() const { return pendingPress_; }

    // The gestures that hold refreshes back.
    bool liveScrolling() const { return liveScrolling_; }
    bool wheelScrolling() const { return wheelScrolling_; }
    bool momentumScrolling() const { return momentumScrolling_; }
    bool dragging() const { return dragging_; }
    // Wheel events end a scroll this long after the last one.
    static constexpr int scrollEndMs = 120;

    // What a row carries when dragged out: the file's URL (its bytes escaped) and its path as text.
    QMimeData* dragData(int row) const;
    // The list's vertical displacement of the edge nudge (0 at rest).
    double nudge() const { return nudge_; }
    std::optional<int> hoverRow() const { return hoverRow_; }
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

    // The rows in view, and where a row lies in the viewport.
    PanelLayout::RowRange visibleRowRange() const;
    QRect rowRect(int row) const;
    std::optional<int> rowAtPoint(QPointF viewportPoint) const { return rowAt(viewportPoint); }

    // Changes whenever a row may stand for another entry (a new result, new items in a refresh).
    uint64_t rowsGeneration() const { return rowsGeneration_; }
    // Whether the accessibility focus is on the selected row: the keys that move the selection hand
    // it there, while the keyboard focus stays in the search field.
    bool accessibleFocusOnRows() const { return accessibleFocusOnRows_; }
    // Gives the accessibility focus back to the field (the user types again); true when the rows had it.
    bool returnAccessibleFocus();
    QAccessibleInterface* createAccessible() override;

    QRectF selectionPlate() const { return selectionPlate_; }
    OverlayScroller* scroller() const { return scroller_; }
    bool selectionPlateVisible() const { return selected_.has_value(); }

    bool repeating = false;
    std::function<void()> onOpen;
    std::function<void()> onSelection;
    std::function<QMenu*(int row)> onContextMenu;
    std::function<void(bool active)> onDragging;
    std::function<void(const std::shared_ptr<const SearchResult>&)> onRefreshApplied;

    // The language of dates: the snapshot's override or the user's.
    std::function<bool()> chinese;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollRange();
    void placeSelection();
    // Moves the plate to the selected row: gliding when asked, it was already shown and motion is on.
    void moveSelectionPlate(bool animated);
    void scrollToRow(int row);
    std::optional<int> rowAt(QPointF viewportPoint) const;
    double offset() const;
    bool gestureActive() const { return liveScrolling_ || wheelScrolling_ || momentumScrolling_ || dragging_; }
    void gestureEnded();
    void recomputeHover();
    void clearHover();
    void fadeHover(double to);
    void playNudge(double towards);
    void startDrag(int row);
    std::optional<int> rowFor(const std::shared_ptr<const SearchResult>& fresh) const;
    // Tells assistive technology that the selected row has the focus, and that the one before lost
    // the selection. Nothing is built while none listens.
    void announceSelection(std::optional<int> previous);

    std::shared_ptr<const SearchResult> result_;
    std::optional<int> selected_;
    std::optional<int> hoverRow_;
    // The row the hover plate is drawn on: it stays while the plate fades out.
    std::optional<int> hoverPlateRow_;
    double hoverOpacity_ = 0;
    std::shared_ptr<const SearchResult> pendingRefresh_;
    bool refreshing_ = false;
    bool liveScrolling_ = false;
    bool wheelScrolling_ = false;
    bool momentumScrolling_ = false;
    bool dragging_ = false;
    QTimer* scrollEnd_;
    OverlayScroller* scroller_;
    double nudge_ = 0;
    double pressScale_ = 1;
    bool pendingPress_ = false;
    uint64_t pressGeneration_ = 0;
    std::optional<QPointF> pressPoint_;
    QRectF selectionPlate_;
    // The plate's place in rows from the first; fractional while it glides.
    double plateRows_ = 0;
    bool plateShown_ = false;
    uint64_t rowsGeneration_ = 0;
    bool accessibleFocusOnRows_ = false;
    QHash<int, ResultCell> cells_;
    IconProvider icons_;
    std::string home_;
};

}  // namespace nuvra::app
