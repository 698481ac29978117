/*
 * Checks the panel's geometry as pure arithmetic: sizes go into the static functions of
 * PanelLayout and StateView, and rectangles or row ranges come out, with no widget built. Most
 * expected values are for a panel 800 wide and 560 high. Several cases pass a size too small for
 * the content, where a width or height must stop at zero.
 */
#include <gtest/gtest.h>

#include "chrome/StateView.h"
#include "panel/PanelLayout.h"

namespace nuvra::app {
namespace {

TEST(PanelLayoutTest, FramesFollowTheLayoutTableAtBothPixelRatios) {
    struct Case {
        double hairline;
        double listTop, listHeight, bottomLine;
    };
    // The list starts at 64 + hairline + 40, so a hairline of 0.5 gives 104.5 and a height of 560
    // - 104.5 - 34 - 0.5 = 421. A hairline of 1 gives 105 and 420. The footer starts at 526 in
    // both cases, and the bottom line grows upwards from it.
    const Case cases[] = {
        {.hairline = 0.5, .listTop = 104.5, .listHeight = 560 - 104.5 - 34 - 0.5, .bottomLine = 525.5},
        {.hairline = 1, .listTop = 105, .listHeight = 560 - 105 - 34 - 1, .bottomLine = 525},
    };
    for (const Case& c : cases) {
        const PanelLayout::Frames f = PanelLayout::frames(800, 560, c.hairline);
        EXPECT_EQ(f.field, QRectF(0, 0, 800, 64));
        EXPECT_EQ(f.topLine, QRectF(0, 64, 800, c.hairline));
        EXPECT_EQ(f.filters, QRectF(0, 64 + c.hairline, 800, 40));
        EXPECT_EQ(f.list, QRectF(0, c.listTop, 800, c.listHeight));
        EXPECT_EQ(f.bottomLine, QRectF(0, c.bottomLine, 800, c.hairline));
        EXPECT_EQ(f.footer, QRectF(0, 526, 800, 34));
    }
    // A panel too short for the list gives it no height rather than a negative one.
    EXPECT_EQ(PanelLayout::frames(800, 100, 0.5).list.height(), 0);
}

TEST(PanelLayoutTest, FieldRowPlacesItsPartsFromBothEdges) {
    const PanelLayout::FieldFrames f = PanelLayout::field(800, 64);
    // Each part is centred in the 64 high row, for example (64 - 29) / 2 = 17.5 for the input. The
    // settings button ends at 756 + 26 = 782, which is 18 from the right edge.
    EXPECT_EQ(f.glass, QRectF(24, 21, 22, 22));
    EXPECT_EQ(f.input, QRectF(58, 17.5, 656, 29));
    EXPECT_EQ(f.accessory, QRectF(732, 24, 16, 16));
    EXPECT_EQ(f.settings, QRectF(756, 19, 26, 26));
    // At 800 the input is 656 wide, so the other parts take 144. At 100 that would leave -44,
    // which must become 0.
    EXPECT_EQ(PanelLayout::field(100, 64).input.width(), 0);
}

TEST(PanelLayoutTest, FilterButtonsRunFromTheLeftAndSortHugsTheRight) {
    // A button is its text width plus 22, and buttons stand 2 apart: 18 + 42 + 2 = 62, then 62 +
    // 52 + 2 = 116. The sort button adds 16 to its text, 50 + 16 = 66.
    const PanelLayout::FilterFrames f = PanelLayout::filters({20, 30, 10}, 50, 800);
    ASSERT_EQ(f.buttons.size(), 3);
    EXPECT_EQ(f.buttons[0], QRectF(18, 7, 42, 26));
    EXPECT_EQ(f.buttons[1], QRectF(62, 7, 52, 26));
    EXPECT_EQ(f.buttons[2], QRectF(116, 7, 32, 26));
    EXPECT_EQ(f.sort, QRectF(800 - 18 - 66, 7, 66, 26));
}

TEST(PanelLayoutTest, FooterHintsAlignRightAndTheStatusTakesTheRest) {
    // keycap widths: max(4 + 10, 18) = 18 and 30 + 10 = 40.
    const QVector<PanelLayout::HintSize> hints = {{.keyWidth = 4, .labelWidth = 20},
                                                  {.keyWidth = 30, .labelWidth = 40}};
    // The hints are 47 and 89 wide, so the row starts at 800 - 18 - 136 - 42 = 604. The 42 is room
    // for three gaps of 14 and is taken off for two hints as well, so this row ends at 754.
    const double first = 18 + 5 + 20 + 4, second = 40 + 5 + 40 + 4;
    const double start = 800 - 18 - (first + second) - 42;
    const PanelLayout::FooterFrames actionable = PanelLayout::footer(hints, 800, true);
    EXPECT_EQ(actionable.keycapWidths, (QVector<double>{18, 40}));
    EXPECT_EQ(actionable.hints[0], QRectF(start, 8, first, 18));
    EXPECT_EQ(actionable.hints[1], QRectF(start + first + 14, 8, second, 18));
    EXPECT_EQ(actionable.status, QRectF(22, 9, start - 16 - 22, 16));
    // Without a result to act on, the status line uses the whole width.
    EXPECT_EQ(PanelLayout::footer(hints, 800, false).status, QRectF(22, 9, 800 - 44, 16));
}

TEST(PanelLayoutTest, CellColumnsAndVisibleRows) {
    const PanelLayout::CellFrames c = PanelLayout::cell(800);
    EXPECT_EQ(c.icon, QRectF(26, 9, 32, 32));
    EXPECT_EQ(c.name, QRectF(70, 8, 564, 18));
    EXPECT_EQ(c.path, QRectF(70, 27, 564, 15));
    EXPECT_EQ(c.date, QRectF(650, 9, 124, 16));
    EXPECT_EQ(c.size, QRectF(650, 27, 124, 15));
    // At 800 the name is 564 wide, so the rest of the row takes 236; a row of 100 has nothing left
    // for it.
    EXPECT_EQ(PanelLayout::cell(100).name.width(), 0);

    struct Case {
        double offset, height;
        int count, first, last;
    };
    // Rows are 50 high below an inset of 6, and last is one past the final visible row. At offset
    // 0, (421 - 6) / 50 = 8.3 rounds up to 9. At offset 56 row 0 has just left the view, and the
    // bottom edge at 156 is where row 3 would begin, so the range is 1 to 3. The count caps last,
    // and an empty list gives an empty range.
    const Case cases[] = {
        {.offset = 0, .height = 421, .count = 1'000'000, .first = 0, .last = 9},
        {.offset = 0, .height = 421, .count = 3, .first = 0, .last = 3},
        {.offset = 56, .height = 100, .count = 100, .first = 1, .last = 3},
        {.offset = 0, .height = 421, .count = 0, .first = 0, .last = 0},
    };
    for (const Case& v : cases) {
        const PanelLayout::RowRange r = PanelLayout::visibleRows(v.offset, v.height, v.count);
        EXPECT_EQ(r.first, v.first) << v.offset;
        EXPECT_EQ(r.last, v.last) << v.offset;
    }
    // Row 2 starts at 6 + 2 * 50 = 106; the plate sits 1 inside it above and below and 10 inside
    // at each side.
    EXPECT_EQ(PanelLayout::plate(2, 800, 0), QRectF(10, 6 + 100 + 1, 780, 48));
}

TEST(PanelLayoutTest, StateViewCentresItsIconTitleAndBody) {
    const StateView::Geometry empty = StateView::layout(StateView::State::empty, 800, 420);
    // Icon, gap, title, gap and body add up to 92, so the block starts at 164 in a height of 420.
    // The title follows 34 + 14 = 48 below that, and the body another 20 + 6 lower.
    const double top = (420 - (34 + 14 + 20 + 6 + 18)) / 2.0;
    EXPECT_EQ(empty.icon, QRectF(383, top, 34, 34));
    EXPECT_EQ(empty.title, QRectF(24, top + 48, 752, 20));
    EXPECT_EQ(empty.body, QRectF(24, top + 74, 752, 18));
    const StateView::Geometry indexing = StateView::layout(StateView::State::indexing, 800, 420);
    EXPECT_EQ(indexing.icon.size(), QSizeF(32, 32));
    // The indexing icon is 32 wide instead of 34, so its left edge moves from 383 to (800 - 32) /
    // 2 = 384.
    EXPECT_EQ(indexing.icon.left(), 384);
}

}  // namespace
}  // namespace nuvra::app
