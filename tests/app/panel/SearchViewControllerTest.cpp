/*
 * Drives the controller in snapshot mode, where prepareSnapshot puts it straight into a named
 * scene from a store built in memory. No files are scanned and no index manager is started. The
 * tests then read the child widgets: their geometry, which of the list and the placeholders is
 * showing, the footer texts and the selection. One controller goes through several scenes in a
 * row, so leftovers from an earlier scene would show up in a later check.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "chrome/StateView.h"
#include "chrome/TintPlate.h"
#include "panel/FilterBar.h"
#include "panel/FooterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchViewController.h"
#include "panel/SurfaceTint.h"
#include "present/L10n.h"

namespace nuvra::app {
namespace {

// The expected texts are English, so SetUp pins the language and TearDown removes the override for
// tests that follow.
class SearchViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        L10n::setSnapshotChinese(false);
        // A parent is given by number: 0 is the root "/data" and 1 is the first entry, "docs". The
        // second entry is thus /data/docs/readme.md.
        store_ = test::makeStore("/data", {
                                              {.parent = 0, .name = "docs", .directory = true},
                                              {.parent = 1, .name = "readme.md", .sizeBytes = 10},
                                              {.parent = 1, .name = "readme.txt", .sizeBytes = 20},
                                              {.parent = 1, .name = "other.txt", .sizeBytes = 30},
                                          });
    }
    void TearDown() override { L10n::setSnapshotChinese(std::nullopt); }

    std::shared_ptr<IndexStore> store_;
};

TEST_F(SearchViewControllerTest, ChildrenFollowTheLayoutTableOnWholePixels) {
    SearchViewController controller(/*snapshot=*/true);
    controller.view()->resize(800, 560);
    // Called directly because the view is not shown, and Qt holds back the resize event of a
    // hidden widget.
    controller.layout();
    EXPECT_EQ(controller.hairline(), 0.5);
    EXPECT_EQ(controller.searchField()->geometry(), QRect(0, 0, 800, 64));
    EXPECT_EQ(controller.filters()->geometry(), QRect(0, 65, 800, 40));
    // The half-pixel lines explain these edges. The list starts at 64 + 0.5 + 40 = 104.5, rounded
    // to 105. It ends at 560 - 34 - 0.5 = 525.5, rounded to 526, so its height is 526 - 105 = 421.
    EXPECT_EQ(controller.results()->geometry(), QRect(0, 105, 800, 421));
    // The placeholder covers exactly the list's area, so switching between them moves nothing
    // else.
    EXPECT_EQ(controller.emptyView()->geometry(), controller.results()->geometry());
    EXPECT_EQ(controller.footer()->geometry(), QRect(0, 526, 800, 34));
    // Each hairline sits in a one-pixel widget, half a pixel down when it falls between pixels.
    EXPECT_EQ(controller.topLine()->geometry(), QRect(0, 64, 800, 1));
    EXPECT_EQ(controller.bottomLine()->geometry(), QRect(0, 525, 800, 1));
}

TEST_F(SearchViewControllerTest, StatesSwitchBetweenTheListAndThePlaceholders) {
    SearchViewController controller(/*snapshot=*/true);
    // A new panel waits for its index.
    EXPECT_EQ(controller.state(), std::optional(StateView::State::indexing));
    EXPECT_FALSE(controller.indexingView()->isHidden());
    EXPECT_TRUE(controller.results()->isHidden());

    // The last argument is the row to select. "readme" matches the two readme files, so row 1
    // exists and is taken as given.
    ASSERT_TRUE(controller.prepareSnapshot("results", "readme", SearchOptions{}, store_, 1));
    EXPECT_EQ(controller.state(), std::nullopt);
    EXPECT_FALSE(controller.results()->isHidden());
    EXPECT_TRUE(controller.emptyView()->isHidden());
    EXPECT_TRUE(controller.footer()->actionable());
    EXPECT_EQ(controller.results()->rowCount(), 2);
    EXPECT_EQ(controller.results()->selectedRow(), std::optional(1));
    EXPECT_TRUE(controller.footer()->status().startsWith(QStringLiteral("2 items · ")));

    ASSERT_TRUE(controller.prepareSnapshot("results", "nothing-matches-this", SearchOptions{}, store_, 0));
    EXPECT_EQ(controller.state(), std::optional(StateView::State::empty));
    // Without rows there is nothing to act on, so the footer's actions must be off again after the
    // scene before.
    EXPECT_FALSE(controller.footer()->actionable());
    EXPECT_FALSE(controller.emptyView()->isHidden());

    // Nothing in this store lies in a home folder: the empty query has nothing recent to list, which is
    // no reason to try a shorter keyword.
    ASSERT_TRUE(controller.prepareSnapshot("recent", "readme", SearchOptions{}, store_, 0));
    // The recent scene belongs to the empty query, so the "readme" passed in must not reach the
    // field.
    EXPECT_EQ(controller.searchField()->text(), QString());
    EXPECT_TRUE(controller.footer()->status().startsWith(QStringLiteral("Recently modified · ")));
    EXPECT_EQ(controller.state(), std::optional(StateView::State::nothingRecent));
    EXPECT_FALSE(controller.emptyView()->isHidden());
    EXPECT_EQ(controller.emptyView()->title(), QStringLiteral("Nothing modified recently"));
    EXPECT_TRUE(controller.emptyView()->body().endsWith(QStringLiteral("Start typing to search.")));
    // Typing again brings the "no results" texts back to the same placeholder.
    ASSERT_TRUE(controller.prepareSnapshot("results", "nothing-matches-this", SearchOptions{}, store_, 0));
    EXPECT_EQ(controller.emptyView()->title(), QStringLiteral("No results"));

    // The indexing scene works without a store, unlike the results scene, which returns false for
    // a null one. The scanned count therefore cannot come from the arguments.
    ASSERT_TRUE(controller.prepareSnapshot("indexing", "readme", SearchOptions{}, nullptr, 0));
    EXPECT_EQ(controller.state(), std::optional(StateView::State::indexing));
    EXPECT_EQ(controller.footer()->status(), QStringLiteral("Building index · 1,234,567 items scanned"));
    EXPECT_TRUE(controller.indexingView()->body().startsWith(QStringLiteral("1,234,567 items scanned.")));
    EXPECT_TRUE(controller.searchField()->progressVisible());
}

TEST_F(SearchViewControllerTest, SnapshotStatesToastAndEmptyAndAMissingStore) {
    SearchViewController controller(/*snapshot=*/true);
    ASSERT_TRUE(controller.prepareSnapshot("toast", "readme", SearchOptions{}, store_, 0));
    // The check stops before the extension, so it holds whichever of the two readme files comes
    // first in the default order.
    EXPECT_TRUE(controller.footer()->toast().startsWith(QStringLiteral("Copied: /data/docs/readme")));
    // The toast is at full opacity at once, so a snapshot does not catch it halfway through a
    // fade.
    EXPECT_EQ(controller.footer()->toastOpacity(), 1);

    // The query matches two files, yet the scene shows none: here the scene's name decides, not
    // the search.
    ASSERT_TRUE(controller.prepareSnapshot("empty", "readme", SearchOptions{}, store_, 0));
    EXPECT_EQ(controller.state(), std::optional(StateView::State::empty));
    EXPECT_TRUE(controller.footer()->status().startsWith(QStringLiteral("0 items · ")));

    EXPECT_FALSE(controller.prepareSnapshot("results", "readme", SearchOptions{}, nullptr, 0));
}

TEST_F(SearchViewControllerTest, TheListKeepsOnlyTheResultAndBuildsVisibleRows) {
    SearchViewController controller(/*snapshot=*/true);
    controller.view()->resize(800, 560);
    SearchOptions byName;
    // A fixed order makes the rows predictable: other.txt is row 0 and readme.txt is row 1.
    byName.sort = SortKey::name;
    byName.ascending = true;
    ASSERT_TRUE(controller.prepareSnapshot("results", "txt", byName, store_, 5));
    ResultsView& list = *controller.results();
    EXPECT_EQ(list.rowCount(), 2);
    EXPECT_EQ(list.selectedRow(), std::optional(1));  // clamped to the last row
    EXPECT_EQ(list.selectedItem()->name, "readme.txt");
    EXPECT_EQ(list.cell(0).name, QStringLiteral("other.txt"));
    // A row past the end gives no item instead of failing.
    EXPECT_FALSE(list.item(2).has_value());
    // Already on the last of two rows, so the step down has nowhere to go and must not wrap to row
    // 0.
    list.move(+1, /*repeatKey=*/false);
    EXPECT_EQ(list.selectedRow(), std::optional(1));
    // A page up reaches past the top from row 1 and stops at row 0.
    list.page(-1, false);
    EXPECT_EQ(list.selectedRow(), std::optional(0));
}

}  // namespace
}  // namespace nuvra::app
