#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>

#include "LivePanel.h"
#include "TempTree.h"
#include "chrome/ChromeButton.h"
#include "chrome/StateView.h"
#include "panel/FilterBar.h"
#include "panel/FooterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SurfaceTint.h"
#include "present/L10n.h"

namespace nuvra::app {
namespace {

using test::LivePanel;

QString text(const char* key) { return QString::fromStdString(L10n::text(key)); }

// The events a screen reader hears (focus on every move, toasts as notifications) need the platform's
// accessibility bridge switched on, which Qt allows only with a real bus: screen_reader_test.py checks
// them through AT-SPI. Here, the tree the bridge reads.
struct Panel {
    nuvra::test::TempTree tree;
    std::unique_ptr<LivePanel> live;
    Panel() {
        for (int i = 0; i < 30; ++i) tree.write("tree/notes/note-" + std::to_string(100 + i) + ".txt", "x");
        live = std::make_unique<LivePanel>(tree, "tree");
        live->controller().view()->show();
        live->start();
    }
    SearchViewController& c() { return live->controller(); }
    ResultsView& list() { return *c().results(); }
    SearchInput& input() { return *c().searchField()->input(); }
    QAccessibleInterface* listInterface() { return QAccessible::queryAccessibleInterface(&list()); }
};

TEST(PanelAccessibilityTest, TheListExposesTheRowsOnScreenNamedAndDescribedLikeTheResults) {
    Panel p;
    ASSERT_TRUE(p.live->waitReady());
    ASSERT_TRUE(p.live->search("note"));
    QAccessibleInterface* list = p.listInterface();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), text("results.name"));
    // "note" finds the folder "notes" too.
    EXPECT_EQ(list->text(QAccessible::Description), QStringLiteral("31 items"));

    // A million results would not make a million children: only the rows in view are.
    const PanelLayout::RowRange rows = p.list().visibleRowRange();
    ASSERT_GT(rows.last - rows.first, 3);
    ASSERT_LT(rows.last - rows.first, 31);
    ASSERT_EQ(list->childCount(), rows.last - rows.first);
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* row = list->child(i);
        ASSERT_NE(row, nullptr);
        const ResultCell cell = p.list().cell(rows.first + i);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Name), cell.name);
        EXPECT_EQ(row->text(QAccessible::Description),
                  QStringLiteral("In %1, %2, %3").arg(cell.folder, cell.date, cell.size));
        EXPECT_EQ(list->indexOfChild(row), i);
        EXPECT_EQ(row->parent(), list);
        // Asked twice, a row is the same object: a screen reader keeps its place.
        EXPECT_EQ(list->child(i), row);
    }
    EXPECT_EQ(list->focusChild(), list->child(0));

    // Another result retires the rows: the old ones no longer stand for anything.
    QAccessibleInterface* first = list->child(0);
    ASSERT_TRUE(p.live->search("note-12"));
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), p.list().cell(0).name);
}

TEST(PanelAccessibilityTest, EveryControlHasANameARoleAndItsState) {
    SearchPanel panel;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&panel)->text(QAccessible::Name), text("panel.title"));
    SearchViewController& c = panel.controller();
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(c.searchField()->input());
    EXPECT_EQ(field->text(QAccessible::Name), text("placeholder"));

    QAccessibleInterface* settings = QAccessible::queryAccessibleInterface(c.searchField()->settingsButton());
    EXPECT_EQ(settings->role(), QAccessible::Button);
    EXPECT_EQ(settings->text(QAccessible::Name), text("panel.settings"));
    EXPECT_TRUE(settings->state().focusable);

    // The clear button is there while its symbol is, and pressing it clears.
    ClearButton* clear = c.searchField()->clearButton();
    EXPECT_TRUE(clear->isHidden());
    c.searchField()->setText(QStringLiteral("abc"));
    c.searchField()->updateAccessory();
    EXPECT_FALSE(clear->isHidden());
    QAccessibleInterface* clearIface = QAccessible::queryAccessibleInterface(clear);
    EXPECT_EQ(clearIface->role(), QAccessible::Button);
    EXPECT_EQ(clearIface->text(QAccessible::Name), text("panel.clear"));
    clearIface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(test::waitFor([&] { return c.searchField()->text().isEmpty(); }, 2000));
    EXPECT_TRUE(clear->isHidden());

    // The filters: one of nine, the chosen one checked.
    FilterBar& filters = *c.filters();
    filters.select(3);
    for (int i = 0; i < FilterBar::filterCount; ++i) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(filters.buttons()[i]);
        EXPECT_EQ(button->role(), QAccessible::RadioButton) << i;
        EXPECT_TRUE(button->state().checkable) << i;
        EXPECT_EQ(button->state().checked != 0, i == 3) << i;
    }
    // Pressing the chosen one again leaves it chosen.
    filters.buttons()[3]->click();
    EXPECT_TRUE(filters.buttons()[3]->isChecked());
    EXPECT_EQ(filters.position(), 3);

    QAccessibleInterface* sort = QAccessible::queryAccessibleInterface(filters.sortButton());
    EXPECT_EQ(sort->text(QAccessible::Name), QStringLiteral("Sort by: Relevance"));
    EXPECT_EQ(filters.sortButton()->toolTip(), QStringLiteral("Sort by (Ctrl+S)"));

    // The placeholders are text, named by their titles.
    QAccessibleInterface* empty = QAccessible::queryAccessibleInterface(c.emptyView());
    EXPECT_EQ(empty->role(), QAccessible::StaticText);
    EXPECT_EQ(empty->text(QAccessible::Name), text("empty.title"));
    EXPECT_EQ(empty->text(QAccessible::Description), text("empty.body"));
    QAccessibleInterface* indexing = QAccessible::queryAccessibleInterface(c.indexingView());
    EXPECT_EQ(indexing->text(QAccessible::Name), text("indexing.title"));
}

TEST(PanelAccessibilityTest, MenusOpenFromTheKeyboardOnTheSelectedRowAndTheSortButton) {
    Panel p;
    ASSERT_TRUE(p.live->waitReady());
    ASSERT_TRUE(p.live->search("note"));
    test::press(&p.input(), Qt::Key_Down);
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString first;  // the item the menu starts on
    };
    for (const Case& k : {Case{"Menu", Qt::Key_Menu, Qt::NoModifier, text("ctx.open")},
                          Case{"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, text("ctx.open")},
                          Case{"Ctrl+S", Qt::Key_S, Qt::ControlModifier, text("sort.relevance")}}) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(test::press(&p.input(), k.key, k.modifiers));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->activeAction(), nullptr);
        EXPECT_EQ(menu->activeAction()->text(), k.first);
        if (k.key != Qt::Key_S) {
            // Under the selected row, not at the text cursor.
            const QRect row = p.list().rowRect(1);
            EXPECT_EQ(menu->pos().y(), p.list().viewport()->mapToGlobal(row.bottomLeft()).y());
        }
        menu->close();
        QCoreApplication::processEvents();
    }
    // Without a row the Menu key is the field's.
    ASSERT_TRUE(p.live->search("nothing-is-called-this"));
    EXPECT_FALSE(p.c().openContextMenuFromKeyboard());
}

}  // namespace
}  // namespace nuvra::app
