/*
 * These tests run searches through a session and check which answers reach the caller: the newest
 * request only, a cached or narrowed result where one applies, and the row to select. The searches
 * work on small stores built in memory. With a RunLoopExecutor, deliveries stay queued until the
 * test thread runs the loop, which lets the first test place a cancellation between a finished
 * search and its delivery. The other tests use an InlineExecutor and block on a promise that the
 * delivery callback fulfils.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Dispatch.h"
#include "search/SearchSession.h"
#include "StoreFixture.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

Query parse(const std::string& text) {
    return Query::parse(text, std::chrono::system_clock::now(), "/nonexistent-home");
}

// Each call builds a separate store with the same 600 paths, so two stores differ in identity but
// not in content. Exactly 300 names contain "repo" and the other 300 contain "other", which gives
// the tests known totals.
std::shared_ptr<IndexStore> reportStore() {
    std::vector<test::FixtureEntry> entries;
    for (int i = 0; i < 300; ++i) entries.push_back({.name = "report-" + std::to_string(i) + ".txt"});
    for (int i = 0; i < 300; ++i) entries.push_back({.name = "other-" + std::to_string(i) + ".txt"});
    return test::makeStore("/r", entries);
}

// Collects the answers a session hands over, in the order they came.
struct Answers {
    std::mutex mutex;
    std::vector<SearchAnswer> answers;

    // The callback keeps a bare pointer to this object, which must therefore outlive any delivery
    // that can still run.
    SearchSession::Delivery sink() {
        return [this](const SearchAnswer& answer) {
            std::lock_guard lock(mutex);
            answers.push_back(answer);
        };
    }
    // Returns a copy taken under the lock, so callers can inspect it while further answers arrive.
    std::vector<SearchAnswer> seen() {
        std::lock_guard lock(mutex);
        return answers;
    }
};

// Needs a session whose executor delivers without this thread running a loop. The callback refers
// to the local promise, and get() does not return until an answer is set, even if the ten-second
// check has already recorded a failure. Taking the future after the search has started loses
// nothing, since the promise keeps its value.
SearchAnswer searchAndWait(SearchSession& session, const std::string& text,
                           const std::shared_ptr<const IndexStore>& store) {
    std::promise<SearchAnswer> answered;
    session.search(parse(text), SearchOptions{}, store, [&](const SearchAnswer& a) { answered.set_value(a); });
    auto future = answered.get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

TEST(SearchSession, ANewerRequestCancelsAnOlderOneAndOnlyTheNewestIsDelivered) {
    std::shared_ptr<IndexStore> store = reportStore();
    auto loop = std::make_shared<RunLoopExecutor>();
    SearchSession session(loop);
    Answers answers;

    // The writer holds the store, so the first search waits inside the engine for its read lock while
    // newer requests arrive; once released it finds itself cancelled.
    std::promise<void> holding, release;
    std::thread writer([&] {
        store->write([&] {
            holding.set_value();
            release.get_future().wait();
        });
    });
    // Returns only once the writer is inside the store's write section, so the first search cannot
    // get its read lock early.
    holding.get_future().wait();
    session.search(parse("report"), SearchOptions{}, store, answers.sink());
    std::this_thread::sleep_for(20ms);
    session.search(parse("other"), SearchOptions{}, store, answers.sink());
    uint64_t newest = session.search(parse("report-1"), SearchOptions{}, store, answers.sink());
    // Must come before the join, because the writer thread waits for this signal.
    release.set_value();
    writer.join();

    EXPECT_TRUE(loop->runUntil(std::chrono::steady_clock::now() + 10s, [&] { return !answers.seen().empty(); }));
    // Whatever else was queued on the loop must not add a stale answer either.
    loop->runUntil(std::chrono::steady_clock::now() + 50ms, [] { return false; });
    std::vector<SearchAnswer> seen = answers.seen();
    // All three requests share one sink, so a single entry shows that the two older ones delivered
    // nothing.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].generation, newest);
    EXPECT_EQ(seen[0].result->query.raw, "report-1");

    // An answer already on its way is dropped at the executor when a newer request exists by then.
    session.search(parse("report"), SearchOptions{}, store, answers.sink());
    std::this_thread::sleep_for(50ms);  // done and posted, not yet run
    // Cancelling starts no search of its own, so the count of one below can only be the answer
    // from the first half.
    session.cancel();
    loop->runUntil(std::chrono::steady_clock::now() + 50ms, [] { return false; });
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST(SearchSession, RepeatedQueriesHitTheCacheAndExtensionsNarrow) {
    std::shared_ptr<IndexStore> store = reportStore();
    SearchSession session(std::make_shared<InlineExecutor>());

    SearchAnswer first = searchAndWait(session, "repo", store);
    ASSERT_TRUE(first.result);
    EXPECT_FALSE(first.fromCache);
    EXPECT_EQ(first.result->total, 300);

    SearchAnswer again = searchAndWait(session, "repo", store);
    EXPECT_TRUE(again.fromCache);
    // Compares pointers: the repeat hands back the very same result object, not an equal one.
    EXPECT_EQ(again.result, first.result);

    // "report-1" contains "repo", so every match is already among the 300 items of the earlier
    // result. "other" extends neither earlier query and has to start afresh.
    SearchAnswer narrowed = searchAndWait(session, "report-1", store);
    EXPECT_TRUE(narrowed.result->isNarrowed);
    SearchAnswer fresh = searchAndWait(session, "other", store);
    EXPECT_FALSE(fresh.result->isNarrowed);
    // Narrowing re-tested the earlier items only, and found what a fresh search finds.
    SearchSession other(std::make_shared<InlineExecutor>());
    // A second session has no earlier results to reuse, so its answer is an independent reference.
    SearchAnswer direct = searchAndWait(other, "report-1", store);
    EXPECT_FALSE(direct.result->isNarrowed);
    EXPECT_EQ(narrowed.result->items, direct.result->items);
    EXPECT_EQ(narrowed.result->total, direct.result->total);
}

TEST(SearchSession, AnotherStoreEmptiesTheCache) {
    std::shared_ptr<IndexStore> first = reportStore();
    std::shared_ptr<IndexStore> second = reportStore();
    SearchSession session(std::make_shared<InlineExecutor>());
    searchAndWait(session, "repo", first);
    searchAndWait(session, "other", first);
    EXPECT_EQ(session.cachedResultCount(), 2);

    SearchAnswer answer = searchAndWait(session, "repo", second);
    EXPECT_FALSE(answer.fromCache);
    EXPECT_FALSE(answer.result->isNarrowed);
    EXPECT_EQ(answer.result->store, second);
    // Both results of the first store are gone and only the new "repo" remains, although the two
    // stores hold equal names.
    EXPECT_EQ(session.cachedResultCount(), 1);

    // Without a store there is nothing to search, and the caller still hears back.
    SearchAnswer none = searchAndWait(session, "repo", nullptr);
    EXPECT_EQ(none.result, nullptr);
}

TEST(SearchSession, TheSelectionAnchorIsFoundByIdInItsStoreAndByPathInARebuiltOne) {
    std::shared_ptr<IndexStore> store = reportStore();
    std::shared_ptr<IndexStore> rebuilt = reportStore();
    // Installs the path lookup table that finding an anchor by path relies on; withoutTable is
    // left without one to show the fallback.
    rebuilt->write([&] { rebuilt->installHash(rebuilt->makeHash()); });
    std::shared_ptr<IndexStore> withoutTable = reportStore();
    SearchSession session(std::make_shared<InlineExecutor>());
    SearchAnswer shown = searchAndWait(session, "report-2", store);
    ASSERT_GE(shown.result->items.size(), 3u);
    // Takes the third row so that a found anchor can be told apart from row 0, the answer when
    // nothing is found.
    const uint32_t id = shown.result->items[2];
    const std::string path(store->read([&] { return store->pathBytes(id); }));

    struct Case {
        const char* what;
        SelectionAnchor anchor;
        std::shared_ptr<IndexStore> searched;
        bool found;
    };
    for (const Case& c : {
             // The path matches no entry, so this case can succeed only through the id.
             Case{.what = "same store, by id", .anchor = {store, id, "/not/looked/at"}, .searched = store, .found = true},
             Case{.what = "rebuilt store, by path", .anchor = {store, id, path}, .searched = rebuilt, .found = true},
             Case{.what = "no lookup table yet", .anchor = {store, id, path}, .searched = withoutTable,
                  .found = false},
             Case{.what = "gone from the result", .anchor = {store, id, "/r/nothing"}, .searched = rebuilt,
                  .found = false},
         }) {
        // A promise accepts one value, so each case needs its own.
        std::promise<SearchAnswer> answered;
        session.search(parse("report-2"), SearchOptions{}, c.searched,
                       [&](const SearchAnswer& a) { answered.set_value(a); }, c.anchor);
        SearchAnswer answer = answered.get_future().get();
        if (!c.found) {
            EXPECT_EQ(answer.selectedRow, 0) << c.what;
            continue;
        }
        ASSERT_LT(answer.selectedRow, static_cast<int64_t>(answer.result->items.size())) << c.what;
        uint32_t selected = answer.result->items[static_cast<size_t>(answer.selectedRow)];
        // Compares paths because an id has meaning only within its own store, and the searched
        // store may not be the anchor's.
        EXPECT_EQ(c.searched->read([&] { return std::string(c.searched->pathBytes(selected)); }), path) << c.what;
    }
}

}  // namespace
}  // namespace nuvra
