#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "chrome/StateView.h"
#include "search/Searcher.h"

class QTimer;

namespace nuvra {
class IndexStore;
}

namespace nuvra::app {

class FilterBar;
class FooterBar;
class PanelSurface;
class ResultsView;
class SearchField;
class SeparatorView;

// What the index looks like to the panel: whether a store exists yet and how far a scan has come. The
// live panel fills it from the index manager's listener; a snapshot from the loaded file.
struct IndexProgress {
    std::shared_ptr<const IndexStore> store;
    bool scanning = false;
    int64_t scannedCount = 0;
};

// The content of the search panel and its view side: the layout, which of the result list and the two
// placeholders is shown, the footer's status line and the indexing progress. Searches reach it as
// finished results (`showResult`); where they come from is `runSearch`'s business.
class SearchViewController {
public:
    explicit SearchViewController(bool snapshot);
    ~SearchViewController();

    PanelSurface* view() const { return view_; }
    SearchField* searchField() const { return field_; }
    FilterBar* filters() const { return filters_; }
    ResultsView* results() const { return results_; }
    FooterBar* footer() const { return footer_; }
    StateView* emptyView() const { return empty_; }
    StateView* indexingView() const { return indexing_; }
    SeparatorView* topLine() const { return topLine_; }
    SeparatorView* bottomLine() const { return bottomLine_; }
    bool snapshot() const { return snapshot_; }

    // Lays the children out by the panel's layout table.
    void layout();

    // The placeholder to show, or none for the result list.
    void setState(std::optional<StateView::State> state);
    std::optional<StateView::State> state() const { return state_; }

    // A finished search: shows its rows, the list or the "no results" placeholder, and the footer.
    void showResult(std::shared_ptr<const SearchResult> result, int selection, bool resetScroll);
    void updateFooter(const SearchResult& result);
    void refreshProgress();
    IndexProgress progress;

    // Drives the panel into a fixed state for a snapshot; throws SnapshotError when it cannot search.
    void prepareSnapshot(const std::string& state, const std::string& query, const SearchOptions& options,
                         std::shared_ptr<const IndexStore> store, int selection);

    // One search, synchronously. The live panel replaces this with its search session.
    static std::shared_ptr<const SearchResult> runSearch(const std::string& text, const SearchOptions& options,
                                                         const std::shared_ptr<const IndexStore>& store);

    // One device pixel in logical pixels: 1/2 when the panel is not in a window (a snapshot renders at 2x).
    double hairline() const;

private:
    void applyIdleState();

    bool snapshot_;
    PanelSurface* view_;
    SearchField* field_;
    SeparatorView* topLine_;
    FilterBar* filters_;
    ResultsView* results_;
    StateView* empty_;
    StateView* indexing_;
    SeparatorView* bottomLine_;
    FooterBar* footer_;
    std::optional<StateView::State> state_;
    bool stateSet_ = false;
    QTimer* timer_ = nullptr;
};

}  // namespace nuvra::app
