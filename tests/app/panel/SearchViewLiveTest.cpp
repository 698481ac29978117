/*
 * Exercises searching end to end: files on disk, the index that follows them, and the panel that
 * shows the answers. Work happens in the background, so the tests wait for a visible sign, mainly
 * an entry in `shown`, a row appearing or the store's version changing. Where nothing should
 * happen, they let some time pass and check that nothing did. The main questions are which answers
 * may reach the list, what a refresh keeps, and when showing the panel again needs a new search.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "LivePanel.h"
#include "TempTree.h"
#include "chrome/StateView.h"
#include "index/IndexStore.h"
#include "panel/FilterBar.h"
#include "panel/FooterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "present/L10n.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"

namespace nuvra::app {
namespace {

using test::LivePanel;
using test::waitFor;

// Lists the names from top to bottom, so a comparison also checks the sort order.
std::vector<std::string> names(ResultsView& list) {
    std::vector<std::string> out;
    for (int row = 0; row < list.rowCount(); ++row)
        if (std::optional<ResultItem> item = list.item(row)) out.push_back(item->name);
    return out;
}

// Returns -1 when the name is not listed, which lets a wait poll it until the row appears.
int rowNamed(ResultsView& list, const std::string& name) {
    for (int row = 0; row < list.rowCount(); ++row)
        if (std::optional<ResultItem> item = list.item(row); item && item->name == name) return row;
    return -1;
}

class SearchViewLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Status texts are compared in English, so the language is fixed here and released in
        // TearDown.
        L10n::setSnapshotChinese(false);
        tree_.write("tree/docs/alpha.txt", "a");
        tree_.write("tree/docs/beta.txt", "b");
        tree_.write("tree/docs/gamma.txt", "c");
        tree_.write("tree/notes/abc-plan.md", "d");
    }
    void TearDown() override { L10n::setSnapshotChinese(std::nullopt); }

    nuvra::test::TempTree tree_;
};

TEST_F(SearchViewLiveTest, FastTypingShowsOnlyTheLastQuerysResult) {
    LivePanel panel(tree_, "tree");
    panel.start();
    ASSERT_TRUE(panel.waitReady());
    // Three keystrokes in one turn of the event loop: the answers of "a" and "ab" are stale before
    // they could be shown.
    panel.shown.clear();
    test::type(panel.controller().searchField()->input(), "abc");
    ASSERT_TRUE(waitFor([&] { return !panel.shown.empty(); }));
    // Leaves time for a late answer to "a" or "ab" to turn up in `shown` and fail the next check.
    test::settle(100);
    EXPECT_EQ(panel.shown, std::vector<std::string>{"abc"});
    EXPECT_EQ(names(*panel.controller().results()), std::vector<std::string>{"abc-plan.md"});
    EXPECT_EQ(panel.controller().state(), std::nullopt);
    // A new search stays pending until its answer is shown, so nothing may be left over here.
    EXPECT_FALSE(panel.controller().pendingNewSearch().has_value());
}

// The sort the user chose last comes back with the panel, and the settings window's pinyin switch
// decides every search from the next one on.
TEST_F(SearchViewLiveTest, TheSortAndPinyinFollowTheSettingsAndAChosenSortIsStored) {
    // The pinyin of this name is "wen dang", so "wd" finds it by its initials when pinyin is on,
    // and nothing else in the tree matches.
    tree_.write("tree/notes/文档.txt", "e");
    // Declared before the panel because the controller is given its address; locals are destroyed
    // in reverse order, so the settings outlive it.
    MemoryKeyValueStore settings;
    SettingsPreferences::registerDefaults(settings);
    settings.set(SettingsPreferences::sortKey, std::string("name"));
    settings.set(SettingsPreferences::sortAscending, true);
    settings.set(SettingsPreferences::pinyinEnabled, false);
    LivePanel panel(tree_, "tree");
    // Applied before the start, so that the first search already uses the stored sort.
    panel.controller().useSettings(&settings);
    EXPECT_EQ(panel.controller().filters()->options.sort, SortKey::name);
    EXPECT_TRUE(panel.controller().filters()->options.ascending);
    panel.start();
    ASSERT_TRUE(panel.waitReady());

    ASSERT_TRUE(panel.search("a"));
    // The four names all contain an "a" and come back in ascending order by name.
    EXPECT_EQ(names(*panel.controller().results()),
              (std::vector<std::string>{"abc-plan.md", "alpha.txt", "beta.txt", "gamma.txt"}));
    ASSERT_TRUE(panel.search("wd"));
    EXPECT_TRUE(names(*panel.controller().results()).empty());

    settings.set(SettingsPreferences::pinyinEnabled, true);
    // The query text stays the same below, so a growing count is the sign that a new result has
    // arrived.
    const size_t before = panel.shown.size();
    // The switch alone does not refresh the list; a search has to start to pick up the new value.
    panel.controller().startSearch(/*preserveSelection=*/true);
    ASSERT_TRUE(waitFor([&] { return panel.shown.size() > before; }));
    EXPECT_EQ(names(*panel.controller().results()), std::vector<std::string>{"文档.txt"});

    panel.controller().filters()->sortSelected(3);
    EXPECT_EQ(settings.string(SettingsPreferences::sortKey), "size");
    // The stored direction was ascending, so choosing a new sort key resets it instead of keeping
    // it.
    EXPECT_FALSE(settings.boolean(SettingsPreferences::sortAscending));
    // Choosing the current key again flips the direction.
    panel.controller().filters()->sortSelected(3);
    EXPECT_TRUE(settings.boolean(SettingsPreferences::sortAscending));
}

TEST_F(SearchViewLiveTest, TypingWhileTheFirstIndexIsBuiltSearchesOnceItIsReady) {
    LivePanel panel(tree_, "tree");
    // Atomic because the scan reads it while the test's thread sets it.
    std::atomic<bool> release{false};
    // Set before start(), or the scan could begin without being held. The loop gives up after 5000
    // waits of 2 ms, about 10 seconds.
    panel.manager().onScanStart = [&] {
        // Bounded, so that a failing test still ends.
        for (int i = 0; i < 5000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    panel.start();
    test::type(panel.controller().searchField()->input(), "beta");
    test::settle(300);  // more than one progress tick
    // The typed query is held back: there is no store to search yet, so nothing may be shown for
    // it.
    EXPECT_TRUE(panel.shown.empty());
    EXPECT_EQ(panel.controller().state(), std::optional(StateView::State::indexing));
    EXPECT_TRUE(panel.controller().footer()->status().startsWith(QStringLiteral("Building index · ")));
    EXPECT_TRUE(panel.controller().indexingView()->body().contains(QStringLiteral(" scanned.")));

    release = true;
    // The store's arrival is an index change: the unfinished new search runs against it.
    ASSERT_TRUE(waitFor([&] { return !panel.shown.empty(); }));
    EXPECT_EQ(panel.shown.back(), "beta");
    EXPECT_EQ(names(*panel.controller().results()), std::vector<std::string>{"beta.txt"});
    EXPECT_EQ(panel.controller().state(), std::nullopt);
}

TEST_F(SearchViewLiveTest, AnIndexChangeRefreshesTheShownListKeepingTheSelectedEntry) {
    LivePanel panel(tree_, "tree");
    panel.start();
    ASSERT_TRUE(panel.waitReady());
    ASSERT_TRUE(panel.search("txt"));
    ResultsView& list = *panel.controller().results();
    // Looked up by name, since the test does not fix the sort order.
    const int beta = rowNamed(list, "beta.txt");
    ASSERT_GE(beta, 0);
    list.setSelection(beta, /*reveal=*/true);

    // The new file matches "txt" and can shift the rows, so the selection has to follow the entry
    // and not the row number.
    tree_.write("tree/docs/aaa-first.txt", "new");
    ASSERT_TRUE(waitFor([&] { return rowNamed(list, "aaa-first.txt") >= 0; }));
    ASSERT_TRUE(list.selectedItem());
    EXPECT_EQ(list.selectedItem()->name, "beta.txt");
    EXPECT_EQ(panel.controller().searchField()->text(), QStringLiteral("txt"));
}

TEST_F(SearchViewLiveTest, ChangesWhileHiddenAreCaughtUpWhenThePanelShows) {
    LivePanel panel(tree_, "tree");
    panel.start();
    ASSERT_TRUE(panel.waitReady());
    ASSERT_TRUE(panel.search("txt"));
    // Lets outstanding refreshes finish before the count is taken, so that a later increase can be
    // blamed on the hidden panel.
    test::settle(100);
    const size_t before = panel.shown.size();
    panel.visible = false;
    tree_.write("tree/docs/delta.txt", "new");
    // Waits until the index has taken in the file. Without this, the check that nothing was
    // searched could pass merely because nothing had changed yet.
    ASSERT_TRUE(waitFor([&] {
        auto store = panel.manager().store();
        return store->read([&] { return store->version(); }) != panel.controller().results()->result()->storeVersion;
    }));
    test::settle(1200);  // past the manager's one-second notice throttle
    EXPECT_EQ(panel.shown.size(), before) << "a hidden panel does not search";

    panel.visible = true;
    // The panel has to count as visible before this call, which compares the shown result with the
    // index and catches up.
    panel.controller().panelWillShow();
    ASSERT_TRUE(waitFor([&] { return rowNamed(*panel.controller().results(), "delta.txt") >= 0; }));
}

// A clock that reads `age` past the moment the result on screen was made, as if the panel had stayed
// hidden that long.
void ageBy(SearchViewController& c, std::chrono::seconds age) {
    // The creation time is copied when the clock is installed, so the clock stands still and does
    // not move if a newer result replaces this one.
    c.clock = [made = c.results()->result()->createdAt, age] { return made + age; };
}

// Whether showing the panel again searches, case by case.
TEST_F(SearchViewLiveTest, ShowingAgainReusesTheResultOnlyWhenNothingRelevantChanged) {
    struct Case {
        const char* name;
        QString query;
        std::function<void(nuvra::test::TempTree&, SearchViewController&)> between;
        bool searches;
        // The search runs, and the engine's cache answers it with the very same result.
        bool cached = false;
    };
    // Reuse needs the same text, an unchanged index, a query that does not depend on the date, and
    // an age of at most 600 s. Each case breaks one of these or none, and the 600 and 601 s cases
    // fix the limit from both sides.
    const std::vector<Case> cases = {
        {.name = "unchanged", .query = "beta", .between = {}, .searches = false},
        {.name = "text edited without a search",
         .query = "beta",
         .between = [](auto&, SearchViewController& c) { c.searchField()->setText(QStringLiteral("gamma")); },
         .searches = true},
        {.name = "index changed",
         .query = "beta",
         .between = [](nuvra::test::TempTree& t, auto&) { t.write("tree/docs/beta-2.txt"); },
         .searches = true},
        {.name = "time-dependent query", .query = "dm:today", .between = {}, .searches = true},
        {.name = "exactly 600 s old",
         .query = "beta",
         .between = [](auto&, SearchViewController& c) { ageBy(c, std::chrono::seconds(600)); },
         .searches = false},
        {.name = "601 s old",
         .query = "beta",
         .between = [](auto&, SearchViewController& c) { ageBy(c, std::chrono::seconds(601)); },
         .searches = true,
         .cached = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree and panel, because one of them adds a file and others change
        // the field or the clock.
        nuvra::test::TempTree tree;
        tree.write("tree/docs/beta.txt", "b");
        LivePanel panel(tree, "tree");
        panel.start();
        ASSERT_TRUE(panel.waitReady());
        ASSERT_TRUE(panel.search(c.query));
        // Hidden before the change is made, so that the list does not refresh itself before the
        // panel is shown again.
        panel.visible = false;
        // Kept for comparison by pointer. Holding it also keeps the object alive, so a new result
        // cannot reuse its address and look like the old one.
        const std::shared_ptr<const SearchResult> first = panel.controller().results()->result();
        if (c.between) {
            c.between(tree, panel.controller());
            // The index takes in the file later, so this case waits for the new version; showing
            // the panel earlier could find nothing changed.
            if (std::string(c.name) == "index changed") {
                ASSERT_TRUE(waitFor([&] {
                    auto store = panel.manager().store();
                    return store->read([&] { return store->version(); }) != first->storeVersion;
                }));
            }
        }
        // Read after the change and just before the show, so the difference below comes from
        // panelWillShow alone.
        const uint64_t generation = panel.controller().searchGeneration();
        panel.visible = true;
        panel.controller().panelWillShow();
        // Checked at once: the decision to search is made inside panelWillShow, even though the
        // answer comes later.
        EXPECT_EQ(panel.controller().searchGeneration() != generation, c.searches);
        if (c.cached) {
            // The cache returns the same object, so waiting for a different pointer would time
            // out. The end of the pending search is the sign to wait for.
            ASSERT_TRUE(waitFor([&] { return !panel.controller().pendingNewSearch().has_value(); }));
        } else if (c.searches) {
            ASSERT_TRUE(waitFor([&] { return panel.controller().results()->result() != first; }));
        } else {
            // Allows a moment for an unwanted refresh to replace the result before the pointers
            // are compared.
            test::settle(50);
            EXPECT_EQ(panel.controller().results()->result(), first);
        }
    }
}

}  // namespace
}  // namespace nuvra::app
