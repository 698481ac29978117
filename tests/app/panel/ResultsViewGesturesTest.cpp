/*
 * Exercises the results list as a user works it: refreshes arriving while rows are selected or
 * scrolled, the overlay scroller, the gliding selection plate, dragging, the press before opening
 * and the nudge at either end. Results come from small in-memory stores searched through
 * SearchViewController::runSearch, and the fixture counts the list's selection and refresh
 * callbacks. A refresh is applied at once when the list is at rest; during a scroll gesture it is
 * kept as pending and applied when the gesture ends. Tests that watch an animation switch reduced
 * motion off first, and TearDown switches it on again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QScrollBar>
#include <QWheelEvent>
#include <memory>

#include "EventLoopWait.h"
#include "StoreFixture.h"
#include "chrome/Motion.h"
#include "chrome/OverlayScroller.h"
#include "panel/PanelLayout.h"
#include "panel/ResultsView.h"
#include "panel/SearchViewController.h"

namespace nuvra::app {
namespace {

using nuvra::test::FixtureEntry;
using nuvra::test::waitFor;

// The folder "notes" is the first entry under the root, and the files refer to it as parent 1. A
// name "a.txt" therefore gets the path /home/u/notes/a.txt.
std::shared_ptr<IndexStore> notes(const std::vector<std::string>& names) {
    std::vector<FixtureEntry> entries = {{.parent = 0, .name = "notes", .directory = true}};
    for (const std::string& name : names) entries.push_back({.parent = 1, .name = name, .sizeBytes = 10, .mtime = 1});
    return nuvra::test::makeStore("/home/u", entries);
}

// The query matches the .txt files but not the folder itself, and sorting by name fixes the row
// numbers: for a.txt, b.txt and c.txt, row 1 is b.txt.
std::shared_ptr<const SearchResult> byName(const std::shared_ptr<const IndexStore>& store) {
    SearchOptions options;
    options.sort = SortKey::name;
    options.ascending = true;
    return SearchViewController::runSearch("txt", options, store);
}

// `base` with other items or another store version, as a later search of the same query would give.
std::shared_ptr<const SearchResult> variant(const SearchResult& base, std::vector<uint32_t> items, uint64_t version) {
    auto copy = std::make_shared<SearchResult>(base);
    copy->items = std::move(items);
    // The counts must follow the new items, or the copy would still claim the number of rows of
    // base.
    copy->total = static_cast<int64_t>(copy->items.size());
    copy->sortedCount = copy->total;
    copy->storeVersion = version;
    return copy;
}

struct Counts {
    int selections = 0;
    int applied = 0;
};

class ResultsViewGesturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        list_.resize(800, 400);
        list_.onSelection = [this] { ++counts_.selections; };
        list_.onRefreshApplied = [this](const auto&) { ++counts_.applied; };
    }
    // The setting is static and outlives the fixture, so a test that turned animation on must not
    // leave it on for the next one.
    void TearDown() override { Motion::setReducedMotion(true); }
    std::string selectedName() { return list_.selectedItem() ? list_.selectedItem()->name : ""; }

    ResultsView list_;
    Counts counts_;
};

// What a refresh redraws and where the selection lands, case by case.
TEST_F(ResultsViewGesturesTest, RefreshesKeepTheSelectedEntryByIdOrByPath) {
    const std::shared_ptr<IndexStore> store = notes({"a.txt", "b.txt", "c.txt"});
    const std::shared_ptr<const SearchResult> first = byName(store);
    ASSERT_EQ(first->items.size(), 3u);
    const std::vector<uint32_t> ids = first->items;  // a, b, c
    // A rebuilt index: other ids for the same paths, plus one new file before them.
    const std::shared_ptr<IndexStore> rebuilt = notes({"0.txt", "c.txt", "b.txt", "a.txt"});
    rebuilt->buildHash();
    struct Case {
        const char* name;
        std::shared_ptr<const SearchResult> fresh;
        ResultsView::RefreshKind kind;
        std::string selected;
        int selections;
    };
    // Each case starts with b.txt selected in row 1. Equal ids and version change nothing, so no
    // selection callback comes; a newer version alone does bring one. When b.txt is gone the
    // selection lands on a.txt in row 0, not on c.txt, which has moved into row 1. In the rebuilt
    // store the second file added is c.txt, where it was b.txt before, so an old id cannot be
    // relied on and the entry has to be found by its path.
    const std::vector<Case> cases = {
        {.name = "same ids, same version",
         .fresh = variant(*first, ids, first->storeVersion),
         .kind = ResultsView::RefreshKind::unchanged,
         .selected = "b.txt",
         .selections = 0},
        {.name = "same ids, newer version",
         .fresh = variant(*first, ids, first->storeVersion + 1),
         .kind = ResultsView::RefreshKind::valuesOnly,
         .selected = "b.txt",
         .selections = 1},
        {.name = "an entry gone before the selected one",
         .fresh = variant(*first, {ids[1], ids[2]}, first->storeVersion + 1),
         .kind = ResultsView::RefreshKind::newItems,
         .selected = "b.txt",
         .selections = 1},
        {.name = "the selected entry gone",
         .fresh = variant(*first, {ids[0], ids[2]}, first->storeVersion + 1),
         .kind = ResultsView::RefreshKind::newItems,
         .selected = "a.txt",
         .selections = 1},
        {.name = "a rebuilt store",
         .fresh = byName(rebuilt),
         .kind = ResultsView::RefreshKind::newItems,
         .selected = "b.txt",
         .selections = 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list_.show(first, /*selection=*/1, /*resetScroll=*/true);
        // Cleared after show, so that only callbacks caused by the refresh are counted.
        counts_ = {};
        EXPECT_EQ(ResultsView::classify(first.get(), *c.fresh), c.kind);
        list_.refresh(c.fresh);
        EXPECT_EQ(list_.result(), c.fresh);
        EXPECT_EQ(selectedName(), c.selected);
        EXPECT_EQ(counts_.selections, c.selections);
        // The refresh is reported once in each case, even when nothing in it differs.
        EXPECT_EQ(counts_.applied, 1);
    }
}

TEST_F(ResultsViewGesturesTest, ARefreshDuringWheelScrollingWaitsUntilTheWheelRests) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("file" + std::to_string(100 + i) + ".txt");
    const std::shared_ptr<const SearchResult> first = byName(notes(names));
    list_.show(first, 0, true);
    const std::shared_ptr<const SearchResult> fresh = variant(*first, first->items, first->storeVersion + 1);
    QElapsedTimer sinceLastWheel;
    auto wheel = [&] {
        // One notch down from a plain mouse wheel: an angle of -120, no pixel distance and no
        // scroll phase. Such a wheel never signals that it has finished, so the list can only wait
        // for a pause.
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list_.viewport(), &event);
        sinceLastWheel.start();
    };
    wheel();
    EXPECT_TRUE(list_.wheelScrolling());
    list_.refresh(fresh);
    EXPECT_EQ(list_.result(), first) << "held back while the wheel turns";
    EXPECT_EQ(list_.pendingRefresh(), fresh);
    nuvra::test::settle(60);
    // On a loaded machine the settle can outlast the wait; the restart is then not observable.
    const bool stillHeld = list_.result() == first;
    wheel();  // a later wheel event restarts the wait
    if (stillHeld) {
        EXPECT_EQ(list_.result(), first) << "a later wheel event restarts the wait";
    }
    ASSERT_TRUE(waitFor([&] { return list_.result() == fresh; }));
    // If the refresh had already been applied before the second wheel event, the time since that
    // event says nothing about the wait.
    if (stillHeld) {
        EXPECT_GE(sinceLastWheel.elapsed(), ResultsView::scrollEndMs);
    }
    EXPECT_FALSE(list_.wheelScrolling());
    EXPECT_EQ(list_.pendingRefresh(), nullptr);
    // Holding a refresh back must not cause it to be applied twice.
    EXPECT_EQ(counts_.applied, 1);
}

// The overlay scroller moves the list, shows only when there is more to see, and holding it is a
// gesture: a refresh waits until it is let go.
TEST_F(ResultsViewGesturesTest, TheScrollerMovesTheListAndHoldingItHoldsRefreshesBack) {
    const std::shared_ptr<const SearchResult> few = byName(notes({"a.txt", "b.txt"}));
    // The cast is needed because ResultsView has its own show for results, which hides
    // QWidget::show.
    static_cast<QWidget&>(list_).show();
    list_.show(few, 0, true);
    OverlayScroller& scroller = *list_.scroller();
    scroller.setPointerInside(true);
    EXPECT_FALSE(scroller.isVisible()) << "two rows fit: nothing to scroll";

    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("file" + std::to_string(100 + i) + ".txt");
    const std::shared_ptr<const SearchResult> first = byName(notes(names));
    list_.show(first, 0, true);
    EXPECT_TRUE(scroller.isVisible());
    // QRect::right() is left + width - 1, so touching the edge of a list 800 wide means 799.
    EXPECT_EQ(scroller.geometry().right(), list_.width() - 1) << "laid over the right edge";

    // Stands in for a mouse button held on the slider, without sending mouse events.
    scroller.setSliderDown(true);
    EXPECT_TRUE(list_.liveScrolling());
    scroller.setValue(scroller.maximum());
    EXPECT_EQ(list_.verticalScrollBar()->value(), list_.verticalScrollBar()->maximum());
    const std::shared_ptr<const SearchResult> fresh = variant(*first, first->items, first->storeVersion + 1);
    list_.refresh(fresh);
    EXPECT_EQ(list_.result(), first) << "held back while the scroller is held";
    scroller.setSliderDown(false);
    EXPECT_FALSE(list_.liveScrolling());
    // Letting go applies the refresh within the call itself, so there is no wait here, unlike
    // after the wheel.
    EXPECT_EQ(list_.result(), fresh);

    // Scrolled by keys or the wheel, it shows a moment even with the pointer away.
    scroller.setPointerInside(false);
    EXPECT_TRUE(waitFor([&] { return !scroller.isVisible(); }, 3000));
    list_.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(scroller.isVisible());
    EXPECT_EQ(scroller.value(), 0);
}

// The selection plate glides to a newly selected row; a new result puts it in place at once.
TEST_F(ResultsViewGesturesTest, TheSelectionPlateGlidesToTheSelectedRow) {
    Motion::setReducedMotion(false);
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("file" + std::to_string(100 + i) + ".txt");
    const std::shared_ptr<const SearchResult> first = byName(notes(names));
    list_.show(first, 0, true);
    // Taken as the base so that the checks below depend only on the row height and not on the
    // inset above the first row.
    const double rowZero = list_.selectionPlate().top();
    list_.setSelection(4, false);
    EXPECT_LT(list_.selectionPlate().top(), rowZero + 4 * PanelLayout::rowHeight) << "on its way, not there";
    // The glide has to end on the exact position, since the comparison allows no tolerance.
    ASSERT_TRUE(waitFor([&] { return list_.selectionPlate().top() == rowZero + 4 * PanelLayout::rowHeight; }));

    list_.show(first, 1, false);
    EXPECT_EQ(list_.selectionPlate().top(), rowZero + PanelLayout::rowHeight) << "a new result does not glide";
}

TEST_F(ResultsViewGesturesTest, DraggedRowsCarryTheFilesUrlWithItsBytesEscaped) {
    // The name holds a line break, a byte that is not valid UTF-8 and a space. They must arrive as
    // %0A, %FF and %20, so the URL has to be built from the raw bytes; decoding the name to text
    // first would lose the 0xFF.
    const std::shared_ptr<const SearchResult> result = byName(notes({"a\nb\xff c.txt"}));
    list_.show(result, 0, true);
    // The caller owns the returned data, so the pointer is wrapped at once. A row past the end
    // gives null, as checked below.
    std::unique_ptr<QMimeData> data(list_.dragData(0));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), QByteArray("file:///home/u/notes/a%0Ab%FF%20c.txt\r\n"));
    EXPECT_EQ(list_.dragData(5), nullptr);
}

TEST_F(ResultsViewGesturesTest, ThePressRunsItsActionUnlessTheHideCancelsIt) {
    Motion::setReducedMotion(false);
    list_.show(byName(notes({"a.txt", "b.txt"})), 0, true);
    int opened = 0;
    list_.pressOpen([&] { ++opened; });
    EXPECT_TRUE(list_.pressPending());
    EXPECT_EQ(opened, 0) << "the press plays before the file opens";
    list_.cancelPress();
    // Leaves time for a press that was not really cancelled to finish and run its action.
    nuvra::test::settle(250);
    EXPECT_EQ(opened, 0);

    list_.pressOpen([&] { ++opened; });
    // Exactly one shows that the second press ran and that the cancelled action did not run as
    // well.
    ASSERT_TRUE(waitFor([&] { return opened == 1; }));
    EXPECT_FALSE(list_.pressPending());

    Motion::setReducedMotion(true);
    list_.pressOpen([&] { ++opened; });
    // No event loop runs between the call and this check, so the action must have run inside
    // pressOpen.
    EXPECT_EQ(opened, 2) << "with reduced motion the action runs at once";
}

TEST_F(ResultsViewGesturesTest, MovingPastEitherEndNudgesTheListOnceUnlessTheKeyRepeats) {
    Motion::setReducedMotion(false);
    list_.show(byName(notes({"a.txt", "b.txt"})), 0, true);
    list_.move(-1, /*repeatKey=*/true);
    nuvra::test::settle(60);
    EXPECT_EQ(list_.nudge(), 0) << "a held key does not shake the list";
    double lowest = 0;
    list_.move(-1, /*repeatKey=*/false);
    // The nudge is 0 before it starts as well as after it ends, so the wait also asks that it went
    // below -1 in between. The lowest value seen is kept for the range check.
    ASSERT_TRUE(waitFor([&] {
        lowest = std::min(lowest, list_.nudge());
        return lowest < -1 && list_.nudge() == 0;
    }));
    // The list may move up by at most 9, with 0.01 allowed for rounding. Polling can miss the
    // peak, so only the limit is checked and not the exact distance.
    EXPECT_GE(lowest, -9.01);
    EXPECT_EQ(list_.selectedRow(), 0);
}

}  // namespace
}  // namespace nuvra::app
