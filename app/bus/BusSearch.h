#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "search/SearchSession.h"

namespace nuvra::app {

// The searches of one face of the bus service: its own SearchSession (queue, cache, narrowing), so a
// caller typing in the desktop's search neither waits behind nor cancels the panel's searches. At most
// one request is in flight: a newer one cancels it inside the engine, and its caller is told at once
// instead of waiting for an answer that will never come.
class BusSearch {
public:
    // Runs on the search queue, never on the GUI thread; the answer's result is null without a store.
    using Answer = std::function<void(const SearchAnswer&)>;

    BusSearch(std::function<std::shared_ptr<const IndexStore>()> store, SearchTuning tuning = {});
    // Waits for the running search; afterwards no callback runs.
    ~BusSearch();

    // `superseded` runs instead of `answer` when a newer request comes first (on the thread making that
    // request).
    void search(Query query, SearchOptions options, Answer answer, std::function<void()> superseded);

private:
    struct Pending {
        std::mutex lock;
        uint64_t latest = 0;
        std::function<void()> superseded;
    };
    const std::function<std::shared_ptr<const IndexStore>()> store_;
    const std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    std::unique_ptr<SearchSession> session_;
};

}  // namespace nuvra::app
