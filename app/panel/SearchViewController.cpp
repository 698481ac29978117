/*
 * Builds the content of the search panel and decides what it shows: the result list, one of the
 * placeholders, the footer's status and the scan progress. The constructor creates the widgets
 * and, for a live panel, connects field, filters, list and preview to the controller's handlers; a
 * snapshot skips those and is driven by prepareSnapshot. Both paths can end in showResult, which
 * fills the list before setState picks the visible widget, because setState reads the result the
 * list holds. A timer also runs refreshProgress, which goes back to the indexing placeholder
 * whenever there is no store.
 */
#include "panel/SearchViewController.h"

#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cmath>

#include "chrome/Accessibility.h"
#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "chrome/TintPlate.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/FilterBar.h"
#include "panel/FooterBar.h"
#include "panel/PanelLayout.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SurfaceTint.h"
#include "present/L10n.h"
#include "present/Presentation.h"
#include "preview/QuickLook.h"
#include "scan/IndexConfig.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "system/QtExecutor.h"

namespace nuvra::app {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The placeholder for a result: none when it has rows; for the empty query, which lists the recently
// modified files of the home folder, one that says there are none and invites typing, since "try a
// shorter keyword" makes no sense when nothing was typed.
std::optional<StateView::State> placeholderFor(const SearchResult& result) {
    // Tests the total of matches, so a query such as "abc" with total 0 gets the empty
    // placeholder, while an empty query with total 0 gets nothingRecent.
    if (result.total != 0) return std::nullopt;
    return result.query.isEmpty() ? StateView::State::nothingRecent : StateView::State::empty;
}

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

}  // namespace

// The widgets exist in both modes, but the session, key handling, preview and timer belong to the
// live panel alone. Code reached from a snapshot must therefore allow for a null session_,
// quickLook_ and timer_.
SearchViewController::SearchViewController(bool snapshot) : snapshot_(snapshot) {
    view_ = new PanelSurface(snapshot);
    // Back to front, as they overlap.
    field_ = new SearchField(view_);
    topLine_ = new SeparatorView(view_);
    filters_ = new FilterBar(view_);
    results_ = new ResultsView(view_);
    empty_ = new StateView(StateView::State::empty, view_);
    indexing_ = new StateView(StateView::State::indexing, view_);
    bottomLine_ = new SeparatorView(view_);
    footer_ = new FooterBar(view_);
    view_->onLayout = [this] { layout(); };

    // Focus returns to the field so that typing can go on after a click on a filter. The changed
    // filter starts a new search that does not keep the selected row.
    filters_->onChange = [this] {
        if (field_->input()->isEnabled()) field_->input()->setFocus();
        if (!snapshot_) startSearch(/*preserveSelection=*/false);
    };
    if (!snapshot_) {
        session_ = std::make_unique<SearchSession>(std::make_shared<QtExecutor>());
        field_->onChange = [this] {
            // The user types again: a screen reader follows the field, not the row it last read.
            if (results_->returnAccessibleFocus())
                Accessibility::notify(QAccessible::queryAccessibleInterface(field_->input()), QAccessible::Focus);
            pendingNewSearch_ = false;
            results_->clearPendingRefresh();
            search(/*refresh=*/false, /*preserveSelection=*/false);
        };
        field_->onKey = [this](QKeyEvent* event) { return handleKey(event); };
        field_->input()->onKeyboardMenu = [this] { return openContextMenuFromKeyboard(); };
        field_->onSettings = [this] {
            if (onSettings) onSettings();
        };
        results_->onOpen = [this] { openSelected(); };
        results_->onContextMenu = [this](int) { return contextMenu(); };
        // Stores key and direction together. Until useSettings has supplied a store there is
        // nowhere to write, and the choice lasts only in the filter bar.
        filters_->onSortChange = [this] {
            if (!settings_) return;
            settings_->set(SettingsPreferences::sortKey,
                           std::string(SettingsPreferences::sortKeyName(filters_->options.sort)));
            settings_->set(SettingsPreferences::sortAscending, filters_->options.ascending);
        };
        // While the menu is open holdsPanel keeps the panel up despite the lost focus. No further
        // focus change need follow when it closes, so the check is made again here; the flag must
        // be cleared first or the check would still see a hold. Dragging below works the same way.
        filters_->onMenuTracking = [this](bool open) {
            menuTracking_ = open;
            if (!open && hideIfInactive) hideIfInactive();
        };
        // The anchor is replaced only when a row is selected, so clearing the selection leaves the
        // last one in place. It keeps the store beside the id, since the id was read from that
        // store's result, and the path as well.
        results_->onSelection = [this] {
            if (quickLook_->visible()) quickLook_->reload();
            const std::shared_ptr<const SearchResult>& result = results_->result();
            std::optional<ResultItem> item = results_->selectedItem();
            if (result && item) selectionAnchor_ = SelectionAnchor{result->store, item->id, item->pathBytes};
        };
        // Takes the same steps as showResult except for filling the list, which has already
        // applied the refreshed rows itself.
        results_->onRefreshApplied = [this](const std::shared_ptr<const SearchResult>& result) {
            setState(placeholderFor(*result));
            updateFooter(*result);
            refreshProgress();
            if (onResultShown) onResultShown(*result);
        };
        results_->onDragging = [this](bool active) {
            dragging_ = active;
            if (!active && hideIfInactive) hideIfInactive();
        };
        quickLook_ = std::make_unique<QuickLook>(view_);
        // Goes through actionItem, so there is no path to preview while a placeholder covers the
        // list, even if a row is still selected beneath it.
        quickLook_->selectedPath = [this]() -> std::optional<std::string> {
            if (std::optional<ResultItem> item = actionItem()) return item->pathBytes;
            return std::nullopt;
        };
        // Keys handed over by the preview run through the same handler as the field's, so Escape
        // there closes the preview and leaves the panel open.
        quickLook_->onKey = [this](QKeyEvent* event) { return handleKey(event); };
        quickLook_->onClosed = [this] {
            if (hideIfInactive) hideIfInactive();
        };
    }
    // Gives the widgets a definite starting state; applyIdleState then corrects it from whatever
    // result or store is available.
    setState(StateView::State::indexing);
    applyIdleState();
    if (!snapshot_) {
        // Polls five times a second. The view is both parent and context, so the timer ends with
        // it and cannot call into a deleted controller.
        timer_ = new QTimer(view_);
        timer_->setInterval(200);
        QObject::connect(timer_, &QTimer::timeout, view_, [this] { refreshProgress(); });
        timer_->start();
    }
    layout();
}

// Keeps a plain pointer, so the settings must outlive their use here. Null stops later storing but
// leaves the current filter options as they are. No search is started by this call.
void SearchViewController::useSettings(KeyValueStore* settings) {
    settings_ = settings;
    if (!settings_) return;
    filters_->options = SettingsPreferences::searchOptions(*settings_);
    filters_->refresh();
}

// The session goes first so that no answer arrives during teardown, then the preview, which was
// built on the view. Deleting the view takes the child widgets and the timer with it, so the view
// must not have been deleted by a parent before this point.
SearchViewController::~SearchViewController() {
    session_.reset();
    quickLook_.reset();
    delete view_;
}

bool SearchViewController::holdsPanel() const {
    return menuTracking_ || dragging_ || (quickLook_ && quickLook_->visible());
}

void SearchViewController::panelDidHide() {
    if (quickLook_) quickLook_->close();
}

double SearchViewController::hairline() const { return Theme::hairline(view_); }

// The list and both placeholders get the same rectangle, so switching between them moves nothing.
void SearchViewController::layout() {
    const double hair = hairline();
    const PanelLayout::Frames f = PanelLayout::frames(view_->width(), view_->height(), hair);
    // Widgets sit on whole logical pixels; a hairline between them is drawn inside a one-pixel
    // separator widget at its exact device-pixel position.
    auto whole = [](const QRectF& r) {
        // Rounds both edges instead of top and height, so neighbours that share an edge still
        // meet. A rectangle from 10.4 to 20.6 becomes top 10, bottom 21 and height 11.
        const int top = static_cast<int>(std::lround(r.top()));
        const int bottom = static_cast<int>(std::lround(r.bottom()));
        return QRect(static_cast<int>(r.left()), top, static_cast<int>(r.width()), std::max(bottom - top, 0));
    };
    field_->setGeometry(whole(f.field));
    filters_->setGeometry(whole(f.filters));
    results_->setGeometry(whole(f.list));
    empty_->setGeometry(whole(f.list));
    indexing_->setGeometry(whole(f.list));
    footer_->setGeometry(whole(f.footer));
    auto placeLine = [](SeparatorView* line, const QRectF& r) {
        // Rounding down keeps the offset between 0 and 1: a line at 56.5 gets a widget at 56 and
        // is drawn 0.5 into it.
        const double top = std::floor(r.top());
        line->setGeometry(0, static_cast<int>(top), static_cast<int>(r.width()), 1);
        line->setLineOffset(r.top() - top);
    };
    placeLine(topLine_, f.topLine);
    placeLine(bottomLine_, f.bottomLine);
}

// A result already held wins over the store. With a store but no result the list is shown, still
// empty; with neither, the indexing placeholder stays.
void SearchViewController::applyIdleState() {
    readProgress();
    filters_->setBarEnabled(true);
    field_->input()->setEnabled(true);
    const std::shared_ptr<const SearchResult>& result = results_->result();
    if (result)
        setState(placeholderFor(*result));
    else if (progress.store)
        setState(std::nullopt);
    else
        setState(StateView::State::indexing);
    if (result) updateFooter(*result);
}

void SearchViewController::setState(std::optional<StateView::State> state) {
    // An empty state_ also means the list, so without stateSet_ a first call asking for the list
    // would look like no change.
    const bool changed = !stateSet_ || state != state_;
    state_ = state;
    stateSet_ = true;
    const std::shared_ptr<const SearchResult>& result = results_->result();
    // Set before the early return because a new result can alter it while the state stays the
    // same: the list may be up with no result, and then receive one with rows.
    footer_->setActionable(!state && result && result->total > 0);
    if (!changed) return;
    // In a hidden window or a snapshot the switch happens at once, with no fade to wait for.
    const bool animated = !snapshot_ && view_->window()->isVisible();
    const std::optional<Motion::Timing> timing = animated ? std::optional(Motion::Timing::basic(0.12)) : std::nullopt;
    if (state && *state != StateView::State::indexing) empty_->setState(*state);
    QWidget* shown = viewFor(state);
    for (QWidget* candidate :
         {static_cast<QWidget*>(results_), static_cast<QWidget*>(empty_), static_cast<QWidget*>(indexing_)}) {
        if (candidate == shown) {
            candidate->show();
            Motion::opacity(candidate, 1, timing);
            continue;
        }
        if (!timing) {
            Motion::opacity(candidate, 0);
            candidate->hide();
            continue;
        }
        Motion::opacity(candidate, 0, timing);
        // Hiding waits 120 ms, the length of the 0.12 s fade, so the two must change together. The
        // state is read again when the timer fires: if the list gives way to a placeholder and
        // returns within that time, the list is current again and stays visible.
        QPointer<QWidget> outgoing(candidate);
        QTimer::singleShot(120, view_, [this, outgoing] {
            if (!outgoing) return;
            if (outgoing != viewFor(state_)) outgoing->hide();
        });
    }
    indexing_->setSpinning(!snapshot_ && state == StateView::State::indexing);
}

QWidget* SearchViewController::viewFor(std::optional<StateView::State> state) const {
    if (!state) return results_;
    return *state == StateView::State::indexing ? static_cast<QWidget*>(indexing_) : static_cast<QWidget*>(empty_);
}

void SearchViewController::updateFooter(const SearchResult& result) {
    if (result.query.isEmpty()) {
        // The empty query reports the number of live entries in the index, not of rows listed, and
        // 0 without a store.
        const int64_t live = result.store ? result.store->read([&] { return result.store->liveCount(); }) : 0;
        footer_->setStatus(qs(L10n::counted("footer.recent", live)));
        return;
    }
    // With 500 rows sorted out of 2000 matches the partial text is chosen, but the count passed is
    // still 2000.
    const char* key = result.sortedCount < result.total ? "footer.partial" : "footer.results";
    footer_->setStatus(qs(L10n::counted(key, result.total, {Presentation::elapsedText(result.elapsedMs)})));
}

void SearchViewController::refreshProgress() {
    const std::shared_ptr<const SearchResult>& result = results_->result();
    // The live count can change while the same result stays on screen, so this footer is renewed
    // at each refresh.
    if (result && result->query.isEmpty()) updateFooter(*result);
    readProgress();
    // Leaves a snapshot alone when it has neither store nor scan, so its prepared texts are not
    // overwritten.
    if (snapshot_ && !progress.store && !progress.scanning) return;
    field_->indexing = progress.scanning;
    field_->updateAccessory();
    // Only the way into the indexing state is handled here. When a store appears the placeholder
    // stays until another call to setState, such as the one in showResult, replaces it.
    if (!progress.store) {
        if (!snapshot_ && state_ != StateView::State::indexing) setState(StateView::State::indexing);
        indexing_->setBody(qs(L10n::counted("indexing.body", progress.scannedCount)));
        footer_->setStatus(qs(L10n::counted("footer.indexing", progress.scannedCount)));
    }
}

void SearchViewController::readProgress() {
    // Without a manager the progress keeps its values, which is how the store set by
    // prepareSnapshot survives a refresh.
    if (!manager) return;
    progress.store = manager->store();
    // A rescan counts as scanning too, so scanning can be true while a store is present and
    // searchable.
    progress.scanning = manager->state() == IndexState::scanning || manager->isRescanning();
    progress.scannedCount = manager->scannedCount();
}

// The result must not be null, as it is dereferenced after the list takes it.
void SearchViewController::showResult(std::shared_ptr<const SearchResult> result, int selection, bool resetScroll) {
    results_->show(result, selection, resetScroll);
    setState(placeholderFor(*result));
    updateFooter(*result);
    refreshProgress();
}

std::shared_ptr<const SearchResult> SearchViewController::runSearch(const std::string& text,
                                                                    const SearchOptions& options,
                                                                    const std::shared_ptr<const IndexStore>& store) {
    if (!store) return nullptr;
    const Query query = Query::parse(text, currentDate(), IndexConfig::homeDirectory());
    // Runs to its end on the calling thread: the cancel check always answers false, and no earlier
    // result is passed in.
    return Searcher().search(query, options, store, /*previous=*/nullptr, [] { return false; });
}

// "recent" drops the query, "indexing" returns before a store is needed, and "toast" and "empty"
// adjust the result after it is shown. Any other name shows the plain result.
bool SearchViewController::prepareSnapshot(const std::string& state, const std::string& query,
                                           const SearchOptions& options, std::shared_ptr<const IndexStore> store,
                                           int selection) {
    const std::string text = state == "recent" ? std::string() : query;
    field_->setText(qs(text));
    field_->updateAccessory();
    filters_->options = options;
    filters_->refresh();

    if (state == "indexing") {
        setState(StateView::State::indexing);
        indexing_->setBody(qs(L10n::counted("indexing.body", 1234567)));
        footer_->setStatus(qs(L10n::counted("footer.indexing", 1234567)));
        field_->indexing = true;
        field_->updateAccessory();
        return true;
    }
    progress.store = store;
    std::shared_ptr<const SearchResult> result = runSearch(text, options, store);
    if (!result) return false;
    showResult(result, selection, /*resetScroll=*/true);
    if (state == "toast") {
        if (std::optional<ResultItem> item = results_->selectedItem())
            footer_->showToast(ToastKind::copiedPath, item->path, /*snapshot=*/true);
    }
    if (state == "empty") {
        // Forces the placeholder and a count of 0 even if the query found rows, keeping the
        // elapsed time of the real search. It must follow showResult, which would otherwise
        // replace both.
        setState(StateView::State::empty);
        footer_->setStatus(qs(L10n::counted("footer.results", 0, {Presentation::elapsedText(result->elapsedMs)})));
    }
    return true;
}

}  // namespace nuvra::app
