#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

#include "chrome/ChromeButton.h"
#include "chrome/TintPlate.h"
#include "panel/FilterBar.h"

namespace nuvra::app {
namespace {

TEST(FilterBarTest, SelectingAPositionSetsTheKindAndMovesTheCapsule) {
    QWidget panel;  // a bar of its own would count as a hidden window
    FilterBar bar(&panel);
    bar.resize(800, 40);
    int changes = 0;
    bar.onChange = [&] { ++changes; };
    struct Case {
        int position;
        std::optional<uint8_t> kind;
    };
    const Case cases[] = {
        {.position = 4, .kind = 4}, {.position = 8, .kind = 8}, {.position = 0, .kind = std::nullopt}};
    for (const Case& c : cases) {
        bar.select(c.position);
        EXPECT_EQ(bar.options.kind, c.kind);
        EXPECT_EQ(bar.capsule()->geometry(), bar.buttons()[c.position]->geometry());
        for (int i = 0; i < FilterBar::filterCount; ++i) EXPECT_EQ(bar.buttons()[i]->active(), i == c.position);
    }
    EXPECT_EQ(changes, 3);
}

TEST(FilterBarTest, ADisabledOrHiddenBarIgnoresSelection) {
    QWidget panel;  // a bar of its own would count as a hidden window
    FilterBar bar(&panel);
    bar.resize(800, 40);
    int changes = 0;
    bar.onChange = [&] { ++changes; };
    bar.setBarEnabled(false);
    bar.select(2);
    bar.setBarEnabled(true);
    bar.hide();
    bar.select(2);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(bar.options.kind.has_value());
}

// Pixels in the mark column at an item's start (a square as high as the item, left of its title, inside
// the menu's frame) that stand out from the background at the item's empty right end.
int markPixels(const QImage& image, const QRect& item) {
    const int background = qGray(image.pixel(item.right() - 3, item.center().y()));
    int count = 0;
    for (int y = item.top() + 2; y <= item.bottom() - 2; ++y)
        for (int x = item.left() + 2; x < item.left() + item.height(); ++x)
            count += std::abs(qGray(image.pixel(x, y)) - background) > 40;
    return count;
}

// Sorting is one choice among four: the menu marks the chosen item and draws nothing beside the others,
// where check boxes on every item read as a multiple choice.
TEST(FilterBarTest, TheSortMenuMarksOnlyTheChosenSort) {
    QWidget panel;  // a bar of its own would count as a hidden window
    FilterBar bar(&panel);
    bar.resize(800, 40);
    for (int chosen = 0; chosen < static_cast<int>(FilterBar::sortKeys.size()); ++chosen) {
        bar.sortSelected(chosen);
        QMenu* menu = bar.showSortMenu();
        ASSERT_NE(menu, nullptr);
        const QImage image = menu->grab().toImage();
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), 4);
        for (int tag = 0; tag < items.size(); ++tag) {
            EXPECT_EQ(items[tag]->isChecked(), tag == chosen) << chosen << " " << tag;
            const int marks = markPixels(image, menu->actionGeometry(items[tag]));
            if (tag == chosen)
                EXPECT_GT(marks, 4) << "the chosen sort " << chosen << " carries no mark";
            else
                EXPECT_EQ(marks, 0) << "sort " << tag << " is marked beside the chosen " << chosen;
        }
        menu->close();
    }
}

TEST(FilterBarTest, SortMenuDirectionRule) {
    struct Step {
        SortKey chosen;
        SortKey sort;
        bool ascending;
    };
    // From the initial relevance: dates start newest first and flip when chosen again; names start A to
    // Z; relevance never flips.
    const Step steps[] = {
        {.chosen = SortKey::modified, .sort = SortKey::modified, .ascending = false},
        {.chosen = SortKey::modified, .sort = SortKey::modified, .ascending = true},
        {.chosen = SortKey::name, .sort = SortKey::name, .ascending = true},
        {.chosen = SortKey::name, .sort = SortKey::name, .ascending = false},
        {.chosen = SortKey::size, .sort = SortKey::size, .ascending = false},
        {.chosen = SortKey::relevance, .sort = SortKey::relevance, .ascending = false},
        {.chosen = SortKey::relevance, .sort = SortKey::relevance, .ascending = false},
    };
    QWidget panel;  // a bar of its own would count as a hidden window
    FilterBar bar(&panel);
    bar.resize(800, 40);
    int sortChanges = 0, changes = 0;
    bar.onSortChange = [&] { ++sortChanges; };
    bar.onChange = [&] { ++changes; };
    for (const Step& step : steps) {
        const int tag = static_cast<int>(step.chosen);
        bar.sortSelected(tag);
        EXPECT_EQ(bar.options.sort, step.sort);
        EXPECT_EQ(bar.options.ascending, step.ascending) << tag;
    }
    EXPECT_EQ(sortChanges, 7);
    EXPECT_EQ(changes, 7);
    EXPECT_EQ(bar.sortButton()->geometry().right() + 1, 800 - 18);
}

}  // namespace
}  // namespace nuvra::app
