#include <QScrollBar>
#include <algorithm>

#include "index/IndexStore.h"
#include "panel/ResultsView.h"

// A newer result of the query on screen, applied in place: the rows the user looks at stay where they
// are and the selected entry stays selected, found by id in the same store or by path in a rebuilt one.

namespace nuvra::app {

ResultsView::RefreshKind ResultsView::classify(const SearchResult* old, const SearchResult& fresh) {
    if (!old || old->store != fresh.store || old->items != fresh.items) return RefreshKind::newItems;
    return old->storeVersion == fresh.storeVersion ? RefreshKind::unchanged : RefreshKind::valuesOnly;
}

std::optional<int> ResultsView::rowFor(const std::shared_ptr<const SearchResult>& fresh) const {
    if (fresh->items.empty() || !result_) return std::nullopt;
    std::optional<uint32_t> id;
    if (fresh->store == result_->store) {
        id = selectedID();
    } else if (const std::optional<ResultItem> shown = selectedItem(); shown && fresh->store) {
        const IndexStore& store = *fresh->store;
        id = store.read([&]() -> std::optional<uint32_t> {
            if (!store.hashReady()) return std::nullopt;
            return store.resolve(shown->pathBytes);
        });
    }
    if (!id) return std::nullopt;
    const auto found = std::find(fresh->items.begin(), fresh->items.end(), *id);
    if (found == fresh->items.end()) return std::nullopt;
    return static_cast<int>(found - fresh->items.begin());
}

void ResultsView::refresh(std::shared_ptr<const SearchResult> fresh) {
    if (gestureActive()) {
        pendingRefresh_ = std::move(fresh);
        return;
    }
    const RefreshKind kind = classify(result_.get(), *fresh);
    pendingRefresh_.reset();
    const int origin = verticalScrollBar()->value();
    const std::optional<int> row = kind == RefreshKind::newItems ? rowFor(fresh) : selected_;
    refreshing_ = true;
    result_ = fresh;
    switch (kind) {
        case RefreshKind::unchanged:
            break;
        case RefreshKind::valuesOnly:
            // Same rows, newer sizes, dates or names: the visible cells are built again.
            clearHover();
            cells_.clear();
            viewport()->update();
            break;
        case RefreshKind::newItems:
            clearHover();
            cells_.clear();
            ++rowsGeneration_;
            updateScrollRange();
            setSelection(row.value_or(0), /*reveal=*/false);
            // The scroll bar clamps the remembered origin to the new content.
            verticalScrollBar()->setValue(origin);
            placeSelection();
            viewport()->update();
            break;
    }
    refreshing_ = false;
    if (kind != RefreshKind::unchanged) {
        recomputeHover();
        if (onSelection) onSelection();
    }
    // The row that had the focus stands for another entry now: the focus goes to the one selected.
    if (kind == RefreshKind::newItems && accessibleFocusOnRows_) announceSelection(std::nullopt);
    if (onRefreshApplied) onRefreshApplied(fresh);
}

}  // namespace nuvra::app
