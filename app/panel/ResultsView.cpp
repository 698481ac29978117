/*
 * Shows a search result as a scrolling list with a selection plate, hover, mouse handling and drag
 * start. show() installs a result and resets everything keyed by row number; from then on
 * setSelection() is the one path by which keys and clicks change the selection, and it moves the
 * plate, calls onSelection and tells assistive technology. Cells are built on demand by cell() and
 * cached by row, while the hidden vertical scroll bar holds the scroll position that painting, hit
 * testing and the plate all read.
 */
#include "panel/ResultsView.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <chrono>

#include "chrome/Motion.h"
#include "chrome/OverlayScroller.h"
#include "chrome/Theme.h"
#include "panel/PanelLayout.h"
#include "panel/ResultsAccessible.h"
#include "present/L10n.h"
#include "scan/IndexConfig.h"

namespace nuvra::app {

namespace {

constexpr double rowHeight = PanelLayout::rowHeight;
constexpr double inset = PanelLayout::listInset;
constexpr double plateRepeatSeconds = 0.045;
constexpr Motion::Spring plateSpring{.mass = 1, .stiffness = 1400, .damping = 64};

}  // namespace

ResultsView::ResultsView(QWidget* parent) : QAbstractScrollArea(parent), home_(IndexConfig::homeDirectory()) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden, the bar still keeps the range and value; the overlay scroller created below works on
    // it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events would arrive only with a button held and the hover could not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    Accessibility::install();
    chinese = [] { return L10n::chinese(); };
    scrollEnd_ = new QTimer(this);
    scrollEnd_->setSingleShot(true);
    scrollEnd_->setInterval(scrollEndMs);
    // A coarse timer may fire up to 5 % early, and the wheel may not have come to rest by then.
    scrollEnd_->setTimerType(Qt::PreciseTimer);
    QObject::connect(scrollEnd_, &QTimer::timeout, this, [this] {
        wheelScrolling_ = false;
        gestureEnded();
    });
    scroller_ = new OverlayScroller(verticalScrollBar(), this);
    // Holding the scroller is a gesture like the wheel: refreshes wait, the hover goes.
    scroller_->onLiveScroll = [this](bool live) {
        liveScrolling_ = live;
        if (live) return clearHover();
        gestureEnded();
    };
}

int ResultsView::rowCount() const { return result_ ? static_cast<int>(result_->items.size()) : 0; }

double ResultsView::offset() const { return verticalScrollBar()->value(); }

// 100 rows make 5012 pixels of content, so a view 421 high scrolls from 0 to 4591. Content that
// fits gives a range of 0.
void ResultsView::updateScrollRange() {
    const int content = static_cast<int>(rowCount() * rowHeight + 2 * inset);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, content - height()));
    bar->setPageStep(height());
    bar->setSingleStep(static_cast<int>(rowHeight));
}

// The order matters. Cached cells go and the generation rises with the new result, since both
// belong to old row numbers, and the scroll range is updated before the selection is revealed,
// because the bar clamps values to its range. refreshing_ keeps setSelection() from animating or
// reporting, so onSelection runs once, at the end, also for an empty result.
void ResultsView::show(std::shared_ptr<const SearchResult> result, int selection, bool resetScroll) {
    pendingRefresh_.reset();
    clearHover();
    refreshing_ = true;
    result_ = std::move(result);
    cells_.clear();
    ++rowsGeneration_;
    updateScrollRange();
    if (resetScroll) verticalScrollBar()->setValue(0);
    if (rowCount() > 0) {
        const bool wasRepeating = repeating;
        repeating = false;
        setSelection(selection, /*reveal=*/true);
        repeating = wasRepeating;
    } else {
        selected_.reset();
    }
    moveSelectionPlate(/*animated=*/false);
    viewport()->update();
    refreshing_ = false;
    recomputeHover();
    if (onSelection) onSelection();
    // While the user moves through the rows (a filter changed, say), the new first row takes the focus.
    if (accessibleFocusOnRows_) announceSelection(std::nullopt);
}

// A row outside the result is clamped, so with 10 rows 12 selects row 9 and -1 selects row 0;
// callers needn't check the ends. An empty result leaves nothing selected.
void ResultsView::setSelection(int row, bool reveal) {
    const std::optional<int> previous = selected_;
    if (rowCount() == 0) {
        selected_.reset();
    } else {
        selected_ = std::clamp(row, 0, rowCount() - 1);
        if (reveal) scrollToRow(*selected_);
    }
    // A result being shown or refreshed puts the plate in place and reports its selection itself.
    moveSelectionPlate(/*animated=*/!refreshing_);
    viewport()->update();
    if (refreshing_) return;
    recomputeHover();
    if (onSelection) onSelection();
    announceSelection(previous);
}

void ResultsView::announceSelection(std::optional<int> previous) {
    if (!QAccessible::isActive() || !selected_) return;
    auto* list = dynamic_cast<ResultsAccessible*>(QAccessible::queryAccessibleInterface(this));
    if (!list) return;
    // Set before the notifications, so a client that asks for the row's state in response already
    // finds it focused.
    accessibleFocusOnRows_ = true;
    // The previous row is notified before the new one is requested, because that second row() call
    // may retire every interface, including this one.
    if (previous && previous != selected_) Accessibility::notify(list->row(*previous), QAccessible::SelectionRemove);
    QAccessibleInterface* row = list->row(*selected_);
    Accessibility::notify(row, QAccessible::Focus);
    Accessibility::notify(row, QAccessible::Selection);
}

// Reads and clears in one step, so a second call returns false until a selection is announced
// again.
bool ResultsView::returnAccessibleFocus() {
    const bool had = accessibleFocusOnRows_;
    accessibleFocusOnRows_ = false;
    return had;
}

QAccessibleInterface* ResultsView::createAccessible() { return new ResultsAccessible(this); }

PanelLayout::RowRange ResultsView::visibleRowRange() const {
    return PanelLayout::visibleRows(offset(), height(), rowCount());
}

// In viewport coordinates: row 3 at offset 100 starts at 6 + 150 - 100 = 56.
QRect ResultsView::rowRect(int row) const {
    return QRectF(0, inset + row * rowHeight - offset(), viewport()->width(), rowHeight).toRect();
}

void ResultsView::move(int step, bool repeatKey) {
    if (rowCount() == 0) return;
    const int target = selected_ ? *selected_ + step : step;
    // Only a fresh key press past an end nudges the list; a held key just stays there. On row 9 of
    // 10, a step of +1 gives target 10, a nudge of +1, and the clamp in setSelection() keeps row
    // 9.
    if (!repeatKey && (target < 0 || target >= rowCount())) playNudge(target < 0 ? -1 : +1);
    // Read by moveSelectionPlate() during the call below to choose the timing, then cleared so
    // later moves spring again.
    repeating = repeatKey;
    setSelection(target, true);
    repeating = false;
}

void ResultsView::page(int direction, bool repeatKey) {
    // A height of 421 holds 8 whole rows, so paging down from row 3 goes to row 11. At least one
    // row keeps paging working in a very low view.
    const int perPage = std::max(1, static_cast<int>(height() / rowHeight));
    repeating = repeatKey;
    setSelection(std::max(selected_.value_or(0), 0) + direction * perPage, true);
    repeating = false;
}

// Scrolls no further than needed and keeps the inset in view too. Row 9 ends at 506, so with
// height 421 the value becomes 506 + 6 - 421 = 91; row 0 always scrolls back to 0. A row already
// in full view with its margins leaves the bar alone.
void ResultsView::scrollToRow(int row) {
    const double top = inset + row * rowHeight, bottom = top + rowHeight;
    QScrollBar* bar = verticalScrollBar();
    if (top - inset < bar->value())
        bar->setValue(static_cast<int>(top - inset));
    else if (bottom + inset > bar->value() + height())
        bar->setValue(static_cast<int>(bottom + inset - height()));
}

void ResultsView::placeSelection() {
    // plateRows_ is a distance in pixels from the first row, not a row count, so it can rest
    // between rows while gliding. The scroll offset is applied here, which is why each scroll or
    // resize must call this again.
    selectionPlate_ = PanelLayout::plate(0, width(), offset()).translated(0, plateRows_);
}

void ResultsView::moveSelectionPlate(bool animated) {
    if (!selected_) {
        // With the plate marked hidden, the next selection puts it in place instead of gliding
        // from its old row.
        plateShown_ = false;
        return;
    }
    const double target = *selected_ * rowHeight;
    const bool glide = animated && plateShown_ && !Motion::reducedMotion() && target != plateRows_;
    plateShown_ = true;
    // A key held down glides row to row in a straight line; anything else springs into place.
    const Motion::Timing timing = repeating ? Motion::Timing::basic(plateRepeatSeconds, QEasingCurve::Linear)
                                            : Motion::Timing::springy(plateSpring);
    Motion::animate(this, "selectionPlate", plateRows_, target, glide ? timing : Motion::Timing::basic(0),
                    [this](double rows) {
                        plateRows_ = rows;
                        placeSelection();
                        viewport()->update();
                    });
    // Without a glide the target is stored at once, so the placement below is right without
    // depending on the animation's callback.
    if (!glide) plateRows_ = target;
    placeSelection();
}

std::optional<ResultItem> ResultsView::item(int row) const {
    if (!result_) return std::nullopt;
    return resultItem(*result_, row);
}

std::optional<ResultItem> ResultsView::selectedItem() const {
    if (!selected_) return std::nullopt;
    return item(*selected_);
}

// Takes the id from the result without reading the store, so it still answers for an entry that
// has since been deleted, where selectedItem() returns nothing.
std::optional<uint32_t> ResultsView::selectedID() const {
    if (!result_ || !selected_ || *selected_ >= rowCount()) return std::nullopt;
    return result_->items[static_cast<size_t>(*selected_)];
}

// Returns a copy, so the caller's cell survives the cache being cleared. A row whose entry is gone
// yields an empty cell that isn't cached.
ResultCell ResultsView::cell(int row) {
    const auto cached = cells_.constFind(row);
    if (cached != cells_.constEnd()) return *cached;
    std::optional<ResultItem> entry = item(row);
    if (!entry) return {};
    const Date now(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
    ResultCell built = ResultCell::configure(*entry, result_->query, now, home_, chinese());
    const QString shownPath = built.displayedPath;
    // The icon callback may run after the view has gone; this pointer turns null then, and is
    // tested before any member is touched.
    QPointer<QWidget> view(viewport());
    built.icon = icons_.icon(entry->name, entry->pathBytes, entry->flags, entry->kind,
                             [this, view, row, shownPath](const QIcon& icon) {
                                 // Rows are painted anew from the result, so the loaded icon only
                                 // applies while the row still shows the same path.
                                 if (!view) return;
                                 auto found = cells_.find(row);
                                 if (found == cells_.end() || found->displayedPath != shownPath) return;
                                 found->icon = icon;
                                 view->update();
                             });
    cells_.insert(row, built);
    return built;
}

// Builds the cells paintEvent() would otherwise build while painting, over the same row range.
void ResultsView::prepareVisibleRows() {
    const PanelLayout::RowRange rows = PanelLayout::visibleRows(offset(), height(), rowCount());
    for (int row = rows.first; row < rows.last; ++row) cell(row);
}

// Paints from back to front: hover plate, selection plate, then the rows' content. The nudge
// shifts all of them together.
void ResultsView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double width = viewport()->width();
    painter.setPen(Qt::NoPen);
    painter.translate(0, nudge_);
    // hoverPlateRow_ is separate from hoverRow_, which leaveEvent() clears at once, so the plate
    // can still be drawn while it fades. The selected row gets no hover plate.
    if (hoverPlateRow_ && hoverPlateRow_ != selected_ && hoverOpacity_ > 0) {
        painter.setBrush(Theme::labelAlpha(0.04 * hoverOpacity_));
        painter.drawRoundedRect(PanelLayout::plate(*hoverPlateRow_, width, offset()), 8, 8);
    }
    if (selected_) {
        painter.setBrush(Theme::accentAlpha(Theme::dark() ? 0.3 : 0.16));
        if (pressScale_ != 1) {
            // The press shrinks the plate about the middle of its top edge.
            painter.save();
            painter.translate(selectionPlate_.center().x(), selectionPlate_.top());
            painter.scale(pressScale_, pressScale_);
            painter.translate(-selectionPlate_.center().x(), -selectionPlate_.top());
            painter.drawRoundedRect(selectionPlate_, 8, 8);
            painter.restore();
        } else {
            painter.drawRoundedRect(selectionPlate_, 8, 8);
        }
    }
    const PanelLayout::RowRange rows = PanelLayout::visibleRows(offset(), height(), rowCount());
    for (int row = rows.first; row < rows.last; ++row) {
        const QRectF box(0, inset + row * rowHeight - offset(), width, rowHeight);
        cell(row).paint(painter, box);
    }
}

void ResultsView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    scroller_->setGeometry(width() - OverlayScroller::barWidth, static_cast<int>(inset), OverlayScroller::barWidth,
                           std::max(0, height() - static_cast<int>(2 * inset)));
    // The range comes before the plate: a taller view can lower the largest scroll value, and the
    // plate is placed from the resulting offset.
    updateScrollRange();
    placeSelection();
    recomputeHover();
}

void ResultsView::scrollContentsBy(int, int) {
    placeSelection();
    // The rows moved under a resting pointer; a wheel or a drag keeps the hover off meanwhile.
    recomputeHover();
    // Cells far outside the view are dropped so the cache stays the size of a screenful.
    if (cells_.size() > 64) cells_.clear();
    viewport()->update();
}

std::optional<int> ResultsView::rowAt(QPointF p) const {
    const double y = p.y() + offset() - inset;
    // Tested before the cast, which truncates toward zero and would turn a point in the top inset
    // into row 0. A point at y = 130 with offset 100 gives 224 / 50, row 4.
    if (y < 0) return std::nullopt;
    const int row = static_cast<int>(y / rowHeight);
    if (row >= rowCount()) return std::nullopt;
    return row;
}

void ResultsView::mousePressEvent(QMouseEvent* event) {
    const std::optional<int> row = rowAt(event->position());
    pressPoint_.reset();
    if (event->button() == Qt::RightButton) {
        if (!row) return;
        // The row is selected before the menu opens, so the menu and the selection agree. Clicks
        // don't reveal, which would scroll the row away from under the pointer.
        setSelection(*row, false);
        if (onContextMenu)
            if (QMenu* menu = onContextMenu(*row)) menu->popup(event->globalPosition().toPoint());
        return;
    }
    if (!row) return;
    // Only a left press on a row arms a drag; mouseMoveEvent() starts it once the pointer has
    // travelled far enough.
    if (event->button() == Qt::LeftButton) pressPoint_ = event->position();
    setSelection(*row, false);
}

void ResultsView::mouseReleaseEvent(QMouseEvent*) { pressPoint_.reset(); }

void ResultsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // onOpen takes no row: the first press of the double click has already selected it.
    if (rowAt(event->position()) && onOpen) onOpen();
}

void ResultsView::mouseMoveEvent(QMouseEvent* event) {
    if (pressPoint_ && event->buttons().testFlag(Qt::LeftButton) &&
        (event->position() - *pressPoint_).manhattanLength() >= QApplication::startDragDistance()) {
        // The dragged row is the one under the press, not under the pointer now, which may have
        // crossed into a neighbour. Clearing the point first allows one drag per press.
        const std::optional<int> row = rowAt(*pressPoint_);
        pressPoint_.reset();
        if (row) return startDrag(*row);
    }
    scroller_->setPointerInside(true);
    recomputeHover();
}

void ResultsView::leaveEvent(QEvent*) {
    scroller_->setPointerInside(false);
    if (hoverRow_) fadeHover(0);
    hoverRow_.reset();
}

bool ResultsView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Between rows and margins no tooltip is claimed, and the event goes on to the base class.
        if (const std::optional<int> row = rowAt(help->pos())) {
            QToolTip::showText(help->globalPos(), cell(*row).toolTip, viewport());
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace nuvra::app
