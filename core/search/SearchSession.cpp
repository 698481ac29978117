/*
 * Takes search requests from the caller's thread, runs them in order on a serial queue and posts
 * the answers to an executor. Each request carries the generation it was given, and `run` compares
 * it with the shared counter between steps, so raising the counter is enough to make older work
 * stop. A request is answered from the cache if possible, otherwise by the searcher, with the last
 * finished result as a base for narrowing.
 */
#include "search/SearchSession.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "index/IndexStore.h"

namespace nuvra {

SearchSession::SearchSession(std::shared_ptr<Executor> executor, SearchTuning tuning)
    : executor_(std::move(executor)),
      searcher_(tuning),
      queue_(std::make_unique<SerialQueue>("com.brindle.nuvra.search", QueuePriority::userInitiated)) {}

// Queued work uses `this`, so the empty block waits behind it on the serial queue; raising the
// generation first keeps that wait short.
SearchSession::~SearchSession() {
    cancel();
    queue_->sync([] {});
}

uint64_t SearchSession::generation() const { return shared_->generation.load(); }

void SearchSession::cancel() { ++shared_->generation; }

uint64_t SearchSession::search(Query query, SearchOptions options, std::shared_ptr<const IndexStore> store,
                               Delivery deliver, std::optional<SelectionAnchor> anchor) {
    // Raised here and not on the queue, so a search already running sees it at once: with request
    // 5 under way, this makes the counter 6 and 5 counts as cancelled.
    const uint64_t generation = ++shared_->generation;
    queue_->async([this, generation, query = std::move(query), options, store = std::move(store),
                   deliver = std::move(deliver),
                   anchor = std::move(anchor)] { run(generation, query, options, store, deliver, anchor); });
    return generation;
}

int64_t SearchSession::rowOf(const SelectionAnchor& anchor, const SearchResult& result) {
    const IndexStore& store = *result.store;
    return store.read([&]() -> int64_t {
        std::optional<uint32_t> id;
        if (anchor.store == result.store) {
            id = anchor.id;
        } else if (store.hashReady()) {
            id = store.resolve(anchor.path);
        }
        if (!id) return 0;
        auto found = std::find(result.items.begin(), result.items.end(), *id);
        // Row 0 stands both for the first item and for an entry that is not there: with items 7,
        // 3, 9, id 9 gives 2, while ids 7 and 4 give 0.
        return found == result.items.end() ? 0 : found - result.items.begin();
    });
}

void SearchSession::run(uint64_t generation, const Query& query, const SearchOptions& options,
                        const std::shared_ptr<const IndexStore>& store, const Delivery& deliver,
                        const std::optional<SelectionAnchor>& anchor) {
    // Holds the shared counter itself, not the session, because the posted answer may run after
    // the session is gone.
    auto isCancelled = [shared = shared_, generation] { return shared->generation.load() != generation; };
    if (isCancelled()) return;

    SearchAnswer answer;
    answer.generation = generation;
    if (store) {
        // A weak pointer to a destroyed store locks to null, so a new store at the same address is
        // not mistaken for it.
        if (lastStore_.lock() != store) {
            cache_.removeAll();
            previous_.reset();
            lastStore_ = store;
        }
        auto started = std::chrono::steady_clock::now();
        answer.result = cache_.lookup(query, options, *store);
        if (answer.result) {
            answer.fromCache = true;
            answer.elapsedMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        } else {
            answer.result = searcher_.search(query, options, store, previous_.get(), isCancelled);
            // Returning here leaves the cache and `previous_` as they were, so the next request
            // can still narrow from the last finished result.
            if (!answer.result || isCancelled()) return;
            answer.elapsedMs = answer.result->elapsedMs;
            cache_.insert(answer.result);
        }
        // Whatever finished last is a sound base for narrowing, shown or not: narrowing checks the
        // store, its version and that the new query extends it.
        previous_ = answer.result;
        if (anchor && !isCancelled()) answer.selectedRow = rowOf(*anchor, *answer.result);
    }
    if (isCancelled()) return;
    executor_->post([answer = std::move(answer), deliver, isCancelled] {
        if (!isCancelled()) deliver(answer);
    });
}

}  // namespace nuvra
