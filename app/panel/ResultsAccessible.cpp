/*
 * Exposes the result list and its rows to assistive technology. child(), childAt() and
 * focusChild() each find a row number and hand it to row(), which creates the interface, registers
 * it with Qt and remembers its id under that number. The view's rowsGeneration() ties the two
 * classes together: the list drops its remembered rows when it changes, and a row compares it with
 * the value it was made with.
 */
#include "panel/ResultsAccessible.h"

#include <QWidget>
#include <QWindow>

#include "panel/ResultsView.h"
#include "present/L10n.h"

namespace nuvra::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ResultsAccessible::ResultsAccessible(ResultsView* view) : QAccessibleWidget(view, QAccessible::List) {}

ResultsAccessible::~ResultsAccessible() { retireRows(); }

ResultsView* ResultsAccessible::view() const { return static_cast<ResultsView*>(widget()); }

// Deleting through the id frees the interface as well, so a pointer returned earlier by row() must
// not be used after this. The hash is mutable, hence as_const to iterate without detaching it.
void ResultsAccessible::retireRows() const {
    for (const QAccessible::Id id : std::as_const(rows_)) QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
}

QString ResultsAccessible::text(QAccessible::Text type) const {
    switch (type) {
        case QAccessible::Name:
            return qs(L10n::text("results.name"));
        case QAccessible::Description:
            // Only the rows on screen are children; the count says how many there are in all.
            return view()->result() ? qs(L10n::counted("results.count", view()->result()->total)) : QString();
        default:
            return QAccessibleWidget::text(type);
    }
}

// The generation is compared before the lookup, because the same row number may stand for another
// entry in a new result. Either call to retireRows() comes before the new interface is made, so
// the returned pointer is always live.
QAccessibleInterface* ResultsAccessible::row(int row) const {
    ResultsView* list = view();
    if (row < 0 || row >= list->rowCount()) return nullptr;
    if (generation_ != list->rowsGeneration()) {
        retireRows();
        generation_ = list->rowsGeneration();
    }
    if (const auto found = rows_.constFind(row); found != rows_.constEnd())
        return QAccessible::accessibleInterface(*found);
    // A screenful at a time is asked for; rows scrolled far away are let go.
    if (rows_.size() > 128) retireRows();
    auto* iface = new ResultRowAccessible(list, row, generation_);
    rows_.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int ResultsAccessible::childCount() const {
    const PanelLayout::RowRange rows = view()->visibleRowRange();
    return rows.last - rows.first;
}

// Child indexes count from the first visible row: with rows [7, 16) on screen, child 2 is row 9,
// and indexOfChild() maps row 9 back to 2.
QAccessibleInterface* ResultsAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    return row(view()->visibleRowRange().first + index);
}

int ResultsAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* row = dynamic_cast<const ResultRowAccessible*>(child);
    if (!row || !row->isValid()) return -1;
    const PanelLayout::RowRange rows = view()->visibleRowRange();
    if (row->row() < rows.first || row->row() >= rows.last) return -1;
    return row->row() - rows.first;
}

// The coordinates arrive in screen pixels and rows are found in viewport pixels.
QAccessibleInterface* ResultsAccessible::childAt(int x, int y) const {
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const std::optional<int> at = view()->rowAtPoint(local);
    return at ? row(*at) : nullptr;
}

// The selected row may be scrolled out of view; it is still returned here, although indexOfChild()
// gives -1 for it.
QAccessibleInterface* ResultsAccessible::focusChild() const {
    const std::optional<int> selected = view()->selectedRow();
    return selected ? row(*selected) : nullptr;
}

ResultRowAccessible::ResultRowAccessible(ResultsView* view, int row, uint64_t generation)
    : view_(view), row_(row), generation_(generation) {}

bool ResultRowAccessible::isValid() const {
    return view_ && view_->rowsGeneration() == generation_ && row_ < view_->rowCount();
}

QWindow* ResultRowAccessible::window() const { return view_ ? view_->window()->windowHandle() : nullptr; }

QAccessibleInterface* ResultRowAccessible::parent() const { return QAccessible::queryAccessibleInterface(view_); }

// cell() returns the cached texts or builds them, so a row can be read before it has been painted.
QString ResultRowAccessible::text(QAccessible::Text type) const {
    if (!isValid()) return {};
    if (type == QAccessible::Name) return view_->cell(row_).name;
    if (type != QAccessible::Description) return {};
    const ResultCell cell = view_->cell(row_);
    return qs(L10n::text("results.row", {cell.folder.toStdString(), cell.date.toStdString(), cell.size.toStdString()}));
}

QRect ResultRowAccessible::rect() const {
    if (!isValid()) return {};
    const QRect local = view_->rowRect(row_);
    return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State ResultRowAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.focusable = true;
    // With nothing selected the empty optional equals no row number, so selected is false.
    const bool selected = view_->selectedRow() == row_;
    state.selected = selected;
    // Selection alone is not focus: the view must also have announced a row since the accessible
    // focus was last returned.
    state.focused = selected && view_->accessibleFocusOnRows();
    const PanelLayout::RowRange rows = view_->visibleRowRange();
    if (row_ < rows.first || row_ >= rows.last || !view_->isVisible()) {
        state.invisible = true;
        state.offscreen = true;
    }
    return state;
}

}  // namespace nuvra::app
