#include <QWidget>
#include <chrono>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "panel/FilterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchViewController.h"
#include "scan/IndexConfig.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"

// The live half of the controller: every edit becomes a request to the engine's search session, whose
// generation drops stale work; answers come back on the Qt event loop.

namespace nuvra::app {

namespace {

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

Query parseField(const SearchField& field) {
    return Query::parse(field.text().toStdString(), currentDate(), IndexConfig::homeDirectory());
}

// A result on screen older than this is searched again when the panel shows, so relative dates and
// anything the change notices missed catch up.
constexpr auto reuseLimit = std::chrono::seconds(600);

}  // namespace

uint64_t SearchViewController::searchGeneration() const { return session_ ? session_->generation() : 0; }

void SearchViewController::startSearch(bool preserveSelection) {
    pendingNewSearch_ = preserveSelection;
    results_->clearPendingRefresh();
    search(/*refresh=*/false, preserveSelection);
}

void SearchViewController::search(bool refresh, bool preserveSelection) {
    if (!session_) return;
    std::shared_ptr<const IndexStore> store = manager ? manager->store() : nullptr;
    if (!store) {
        // Typing while the first index is built runs nothing; the older request must not land either.
        session_->cancel();
        refreshProgress();
        return;
    }
    // A refresh finds the selected row itself when it is applied, which may be after a scroll.
    std::optional<SelectionAnchor> anchor;
    if (!refresh && preserveSelection) anchor = selectionAnchor_;
    SearchOptions options = filters_->options;
    if (settings_) options.pinyin = settings_->boolean(SettingsPreferences::pinyinEnabled);
    session_->search(
        parseField(*field_), options, std::move(store),
        [this, refresh, preserveSelection](const SearchAnswer& answer) { deliver(answer, refresh, preserveSelection); },
        std::move(anchor));
}

void SearchViewController::deliver(const SearchAnswer& answer, bool refresh, bool preserveSelection) {
    if (!answer.result) return;
    if (refresh) return results_->refresh(answer.result);  // reported through onRefreshApplied
    pendingNewSearch_.reset();
    showResult(answer.result, static_cast<int>(answer.selectedRow), /*resetScroll=*/!preserveSelection);
    if (onResultShown) onResultShown(*answer.result);
}

void SearchViewController::indexChanged() {
    if (!panelVisible || !panelVisible()) return;
    if (pendingNewSearch_)
        search(/*refresh=*/false, *pendingNewSearch_);
    else if (results_->result())
        search(/*refresh=*/true, /*preserveSelection=*/false);
    else
        startSearch(/*preserveSelection=*/false);
}

void SearchViewController::panelWillShow() {
    applyIdleState();
    const std::shared_ptr<const IndexStore> store = manager ? manager->store() : nullptr;
    const std::shared_ptr<const SearchResult>& shown = results_->result();
    if (store && shown && shown->store == store) {
        const Query query = parseField(*field_);
        const uint64_t version = store->read([&] { return store->version(); });
        const bool fresh = clock() - shown->createdAt <= reuseLimit;
        if (version == shown->storeVersion && shown->query.raw == query.raw && !query.isTimeDependent() && fresh)
            return;
    }
    startSearch(/*preserveSelection=*/true);
}

}  // namespace nuvra::app
