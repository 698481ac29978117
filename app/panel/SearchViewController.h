#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "chrome/StateView.h"
#include "panel/ResultItem.h"
#include "search/SearchSession.h"
#include "search/Searcher.h"

class QKeyEvent;
class QMenu;
class QTimer;

namespace nuvra {
class IndexManager;
class IndexStore;
class KeyValueStore;
}  // namespace nuvra

namespace nuvra::app {

class FilterBar;
class FooterBar;
class QuickLook;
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

    // Drives the panel into a fixed state for a snapshot; false when it cannot search the store.
    [[nodiscard]] bool prepareSnapshot(const std::string& state, const std::string& query, const SearchOptions& options,
                                       std::shared_ptr<const IndexStore> store, int selection);

    // The live index; set before the panel is first shown. Progress and searches read it.
    IndexManager* manager = nullptr;
    // The user's settings: the sort the panel starts with and stores when it is chosen, and the pinyin
    // switch each search reads. Without them the panel searches with the defaults and stores nothing.
    void useSettings(KeyValueStore* settings);
    std::function<void()> hidePanel;
    std::function<void()> onSettings;
    // Whether the panel window is on screen; index changes wait for it.
    std::function<bool()> panelVisible;
    // Whether the panel is fading out: keys are swallowed, nothing opens.
    std::function<bool()> panelHiding;
    // Set by the panel: hide unless it is still focused or something holds it.
    std::function<void()> hideIfInactive;
    // A menu, a drag out of the list or the preview holds the panel: losing the focus to it must not
    // hide the panel.
    bool holdsPanel() const;
    // The preview of the selection; null in a snapshot.
    QuickLook* quickLook() const { return quickLook_.get(); }
    // The panel finished hiding: the preview goes with it.
    void panelDidHide();
    // The wall clock of the reuse rule in panelWillShow (tests move it).
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    // Every result shown, for observers that must see each one (tests, measurements).
    std::function<void(const SearchResult&)> onResultShown;

    // Live searching: a new search from the field's text, the manager's change notice, and the panel
    // about to show.
    void startSearch(bool preserveSelection);
    void search(bool refresh, bool preserveSelection);
    void indexChanged();
    void panelWillShow();
    // The panel's keyboard commands; true when the key was consumed.
    bool handleKey(QKeyEvent* event);
    std::optional<bool> pendingNewSearch() const { return pendingNewSearch_; }
    const std::optional<SelectionAnchor>& selectionAnchor() const { return selectionAnchor_; }
    uint64_t searchGeneration() const;

    // Actions on the selected result.
    void openSelected();
    void revealSelected();
    void copyPath();
    void copyName();
    void trashSelected();
    // The row's context menu (the row is already selected); deletes itself when closed.
    QMenu* contextMenu();
    // The Menu key and Shift+F10: the context menu of the selected row, under it; false with no row.
    bool openContextMenuFromKeyboard();
    // A menu opened by a key starts on its checked or first item.
    static void focusMenu(QMenu* menu);
    bool isTrashing(const std::string& path) const { return trashing_.contains(path); }
    // Sounds when an action fails (the system beep by default).
    std::function<void()> beep;

    // One search, synchronously, for the snapshot.
    static std::shared_ptr<const SearchResult> runSearch(const std::string& text, const SearchOptions& options,
                                                         const std::shared_ptr<const IndexStore>& store);

    // One device pixel in logical pixels: 1/2 when the panel is not in a window (a snapshot renders at 2x).
    double hairline() const;

private:
    void applyIdleState();
    // The widget that shows `state`: the list, or the placeholder standing for it.
    QWidget* viewFor(std::optional<StateView::State> state) const;
    void readProgress();
    std::optional<ResultItem> actionItem() const;
    void reveal(const std::string& path);
    void deliver(const SearchAnswer& answer, bool refresh, bool preserveSelection);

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
    KeyValueStore* settings_ = nullptr;
    std::optional<bool> pendingNewSearch_;
    std::optional<SelectionAnchor> selectionAnchor_;
    std::set<std::string> trashing_;
    bool menuTracking_ = false;
    bool dragging_ = false;
    std::unique_ptr<QuickLook> quickLook_;
    // Declared last: destroyed first, so no answer is delivered to a half-destroyed controller.
    std::unique_ptr<SearchSession> session_;
};

}  // namespace nuvra::app
