#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>

#include "chrome/Theme.h"

namespace nuvra::app {
namespace {

// The strongest departure from the item's background among the pixels of its row: how loud its text
// reads.
int inkContrast(const QImage& image, const QRect& item) {
    const int background = qGray(image.pixel(item.left() + 2, item.top() + 2));
    int strongest = 0;
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x)
            strongest = std::max(strongest, std::abs(qGray(image.pixel(x, y)) - background));
    return strongest;
}

// Disabled menu items ("Building index…", the shortcut warning) must not read as clickable: their text
// is drawn once, and clearly dimmer than an enabled item's, in either appearance.
TEST(ThemeTest, DisabledMenuItemsReadDimmerThanEnabledOnesInBothAppearances) {
    for (const bool dark : {false, true}) {
        Theme::setDark(dark);
        const QPalette palette = QApplication::palette();
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role))
                << "role " << role << (dark ? " dark" : " light");

        QMenu menu;
        QAction* enabled = menu.addAction(QStringLiteral("Building index…"));
        QAction* disabled = menu.addAction(QStringLiteral("Building index…"));
        disabled->setEnabled(false);
        menu.resize(menu.sizeHint());
        const QImage image = menu.grab().toImage();
        const int loud = inkContrast(image, menu.actionGeometry(enabled));
        const int quiet = inkContrast(image, menu.actionGeometry(disabled));
        EXPECT_GT(loud, 100) << (dark ? "dark" : "light");
        EXPECT_LT(quiet, loud * 6 / 10) << (dark ? "dark" : "light");
    }
    Theme::setDark(false);
}

}  // namespace
}  // namespace nuvra::app
