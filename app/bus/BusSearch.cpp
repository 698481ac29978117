#include "bus/BusSearch.h"

namespace nuvra::app {

BusSearch::BusSearch(std::function<std::shared_ptr<const IndexStore>()> store, SearchTuning tuning)
    : store_(std::move(store)),
      // The answer is handed over on the search queue itself: a caller's listing is written there,
      // and the GUI thread never sees it.
      session_(std::make_unique<SearchSession>(std::make_shared<InlineExecutor>(), tuning)) {}

BusSearch::~BusSearch() { session_.reset(); }

void BusSearch::search(Query query, SearchOptions options, Answer answer, std::function<void()> superseded) {
    std::function<void()> older;
    std::unique_lock lock(pending_->lock);
    const uint64_t request = ++pending_->latest;
    older = std::exchange(pending_->superseded, std::move(superseded));
    // Under the lock, so that the session sees the requests in the order their numbers say.
    session_->search(std::move(query), options, store_(),
                     [pending = pending_, request, answer = std::move(answer)](const SearchAnswer& found) {
                         {
                             std::lock_guard guard(pending->lock);
                             if (pending->latest != request) return;
                             pending->superseded = nullptr;
                         }
                         answer(found);
                     });
    lock.unlock();
    if (older) older();
}

}  // namespace nuvra::app
