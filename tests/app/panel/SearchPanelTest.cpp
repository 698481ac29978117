/*
 * Checks where the search panel is placed and when it goes away. The placement test feeds plain
 * rectangles to a function, so it needs no window. The panel tests show a real widget and read its
 * visibility, opacity and hiding flag, letting the event loop run between steps because showing
 * and hiding take time. The pauses matter: some must land inside a running hide, others well after
 * one would have finished.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <vector>

#include "LivePanel.h"
#include "chrome/Motion.h"
#include "panel/FilterBar.h"
#include "panel/PanelPlacement.h"
#include "panel/ResultsView.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "panel/SurfaceTint.h"

namespace nuvra::app {
namespace {

TEST(PanelPlacementTest, SizedFromTheUsableAreaCentredOnTheWholeScreen) {
    struct Case {
        const char* name;
        QRect screen;
        QRect available;
        QRect expected;
    };
    // The position comes from the full screen: on the second screen y is (1080 - 560) / 2 = 260,
    // while centring in the 1040 available pixels would give 240. For the odd width, (1001 - 800)
    // / 2 = 100.5 becomes 101.
    const std::vector<Case> cases = {
        // A 25-pixel top bar leaves the panel at full size, centred on the full screen.
        {.name = "1440 x 900",
         .screen = {0, 0, 1440, 900},
         .available = {0, 25, 1440, 875},
         .expected = {320, 170, 800, 560}},
        {.name = "1024 x 600",
         .screen = {0, 0, 1024, 600},
         .available = {0, 0, 1024, 600},
         .expected = {112, 60, 800, 480}},
        {.name = "second screen to the right",
         .screen = {1440, 0, 1920, 1080},
         .available = {1440, 0, 1920, 1040},
         .expected = {1440 + 560, 260, 800, 560}},
        // Half a pixel rounds away from zero.
        {.name = "odd width",
         .screen = {0, 0, 1001, 600},
         .available = {0, 0, 1001, 600},
         .expected = {101, 60, 800, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelPlacement(c.screen, c.available), c.expected);
    }
}

TEST(SearchPanelTest, ShowDuringHideKeepsThePanelAndEndsOpaque) {
    // The hide has to take time here, or the second show could not arrive in the middle of it.
    Motion::setReducedMotion(false);
    SearchPanel panel;
    QWidget& content = *panel.controller().view();
    panel.showPanel(PanelSource::menu);
    ASSERT_TRUE(test::waitFor([&] { return panel.windowOpacity() == 1.0; }));
    panel.hidePanel(PanelSource::menu);
    EXPECT_TRUE(panel.hiding());
    // Short enough that the hide is still running when the next show arrives.
    test::settle(30);
    panel.showPanel(PanelSource::menu);
    EXPECT_FALSE(panel.hiding());
    test::settle(400);  // well past the first hide's end
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.windowOpacity(), 1.0);
    EXPECT_EQ(content.geometry(), panel.rect()) << "the show springs the shrinking content back";

    panel.hidePanel(PanelSource::menu);
    ASSERT_TRUE(test::waitFor([&] { return !panel.isVisible(); }));
    EXPECT_FALSE(panel.hiding());
    EXPECT_LT(content.width(), panel.width()) << "the content shrinks as it fades";
    // QRectF keeps the half pixels that QRect::center would drop. The tolerance of 1 allows for
    // content geometry rounded to whole pixels.
    EXPECT_NEAR(QRectF(content.geometry()).center().x(), QRectF(panel.rect()).center().x(), 1);
    EXPECT_NEAR(QRectF(content.geometry()).center().y(), QRectF(panel.rect()).center().y(), 1);
    panel.hidePanel(PanelSource::menu);  // hidden already: nothing to do
    EXPECT_FALSE(panel.hiding());
    Motion::setReducedMotion(true);
}

TEST(SearchPanelTest, LosingFocusHidesUnlessAMenuOrADragHoldsThePanel) {
    // Each holder as the view reports it: the sort menu opening and closing, a row dragged out and dropped.
    struct Case {
        const char* name;
        std::function<void(SearchViewController&, bool)> hold;
    };
    const std::vector<Case> cases = {
        {.name = "sort menu", .hold = [](SearchViewController& c, bool on) { c.filters()->onMenuTracking(on); }},
        {.name = "drag", .hold = [](SearchViewController& c, bool on) { c.results()->onDragging(on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel for each case, so that a hold or a hide from the previous one cannot carry
        // over.
        SearchPanel panel;
        panel.showPanel(PanelSource::menu);
        c.hold(panel.controller(), true);
        EXPECT_TRUE(panel.controller().holdsPanel());
        // Activating another window takes the focus from the panel, which would start a hide if
        // nothing held it.
        QWidget other;
        other.show();
        other.activateWindow();
        test::settle(300);
        EXPECT_TRUE(panel.isVisible());
        EXPECT_FALSE(panel.hiding());
        // The holder lets go while another window has the focus.
        c.hold(panel.controller(), false);
        // No further focus change happens here, so the release itself has to lead to the hide.
        ASSERT_TRUE(test::waitFor([&] { return !panel.isVisible(); }));
    }
}

}  // namespace
}  // namespace nuvra::app
