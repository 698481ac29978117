/*
 * Checks the keyboard of the live panel as a table: one key press per case, sent to the search
 * input, followed by a check. A single panel serves the whole table, so the loop at the end first
 * restores a common start: filter 0, the query "txt", row 0 selected, known clipboard text and
 * zeroed counters. A case may then adjust that start in its `before` step. Keys go to the input
 * because it holds the focus while the user types, so shortcuts and text editing have to share it.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "LivePanel.h"
#include "TempTree.h"
#include "panel/FilterBar.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"

namespace nuvra::app {
namespace {

using test::LivePanel;

// Short names for the parts the cases touch. It holds a reference, so the LivePanel must outlive
// it, and it looks up the widgets on each call instead of storing them.
struct Panel {
    LivePanel& live;
    SearchViewController& c() { return live.controller(); }
    ResultsView& list() { return *live.controller().results(); }
    FilterBar& filters() { return *live.controller().filters(); }
    SearchInput& input() { return *live.controller().searchField()->input(); }
};

// A selection moved by a key is reported: the anchor that later searches keep follows it.
void expectAnchorOnSelection(Panel& p) {
    const std::optional<ResultItem> item = p.list().selectedItem();
    // Both optionals are checked before the next line dereferences them; a failure returns from
    // this helper.
    ASSERT_TRUE(item && p.c().selectionAnchor());
    EXPECT_EQ(p.c().selectionAnchor()->id, item->id);
}

// One row of the keyboard table: the key, what holds before it, and what must hold after.
struct KeyCase {
    // Initialisers name the fields in this order, as C++ requires, and may leave out those with a
    // default. `text` is what the key event would type, so arrows and Tab leave it empty. An empty
    // `before` is skipped, but `check` is called unconditionally and has to be set.
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QString text = {};
    std::function<void(Panel&)> before = {};
    std::function<void(Panel&)> check;
};

TEST(SearchViewKeysTest, TheKeyTable) {
    nuvra::test::TempTree tree;
    // The names all contain "txt", so the common search lists four rows, 0 to 3.
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt", "a4.txt"}) tree.write(std::string("tree/") + name, "x");
    // Filter positions run from 0 to 8, which is why Tab from 8 gives 0 and Shift+Tab from 0 gives
    // 8. The digit keys count from one, so Ctrl+5 lands on position 4.
    const std::vector<KeyCase> cases = {
        {.name = "Down moves the selection",
         .key = Qt::Key_Down,
         .check =
             [](Panel& p) {
                 // The loop selects row 0 before the key, so one step down ends on row 1.
                 EXPECT_EQ(p.list().selectedRow(), std::optional(1));
                 expectAnchorOnSelection(p);
             }},
        {.name = "Up at the top stays",
         .key = Qt::Key_Up,
         .check = [](Panel& p) { EXPECT_EQ(p.list().selectedRow(), std::optional(0)); }},
        {.name = "Ctrl+Down goes to the last row",
         .key = Qt::Key_Down,
         .modifiers = Qt::ControlModifier,
         .check =
             [](Panel& p) {
                 EXPECT_EQ(p.list().selectedRow(), std::optional(p.list().rowCount() - 1));
                 expectAnchorOnSelection(p);
             }},
        {.name = "Ctrl+Up goes to the first row",
         .key = Qt::Key_Up,
         .modifiers = Qt::ControlModifier,
         .before = [](Panel& p) { p.list().setSelection(3, true); },
         .check =
             [](Panel& p) {
                 // The case starts from row 3, since from row 0 a key that did nothing would pass
                 // too.
                 EXPECT_EQ(p.list().selectedRow(), std::optional(0));
                 expectAnchorOnSelection(p);
             }},
        {.name = "Tab steps to the next filter",
         .key = Qt::Key_Tab,
         .check = [](Panel& p) { EXPECT_EQ(p.filters().position(), 1); }},
        {.name = "Tab from the last filter wraps",
         .key = Qt::Key_Tab,
         .before = [](Panel& p) { p.filters().select(8); },
         .check = [](Panel& p) { EXPECT_EQ(p.filters().position(), 0); }},
        {.name = "Shift+Tab from the first wraps back",
         .key = Qt::Key_Backtab,
         .modifiers = Qt::ShiftModifier,
         .check = [](Panel& p) { EXPECT_EQ(p.filters().position(), 8); }},
        {.name = "Ctrl+5 picks the fifth filter",
         .key = Qt::Key_5,
         .modifiers = Qt::ControlModifier,
         .text = "5",
         .check = [](Panel& p) { EXPECT_EQ(p.filters().position(), 4); }},
        {.name = "Ctrl+1 picks every kind",
         .key = Qt::Key_1,
         .modifiers = Qt::ControlModifier,
         .text = "1",
         .before = [](Panel& p) { p.filters().select(3); },
         .check = [](Panel& p) { EXPECT_EQ(p.filters().position(), 0); }},
        {.name = "Escape hides", .key = Qt::Key_Escape, .check = [](Panel& p) { EXPECT_EQ(p.live.hides, 1); }},
        {.name = "Ctrl+W hides",
         .key = Qt::Key_W,
         .modifiers = Qt::ControlModifier,
         .text = "w",
         .check = [](Panel& p) { EXPECT_EQ(p.live.hides, 1); }},
        {.name = "Ctrl+, opens the settings",
         .key = Qt::Key_Comma,
         .modifiers = Qt::ControlModifier,
         .text = ",",
         .check = [](Panel& p) { EXPECT_EQ(p.live.settings, 1); }},
        {.name = "Ctrl+C copies the selected path",
         .key = Qt::Key_C,
         .modifiers = Qt::ControlModifier,
         .text = "c",
         .check =
             [](Panel& p) {
                 // Nothing is selected in the field here. With a text selection the same key
                 // copies that text instead, as the next case shows.
                 EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), p.list().selectedItem()->path);
             }},
        {.name = "Ctrl+C with text selected copies the text",
         .key = Qt::Key_C,
         .modifiers = Qt::ControlModifier,
         .text = "c",
         .before = [](Panel& p) { p.input().selectAll(); },
         .check = [](Panel&) { EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("txt")); }},
        {.name = "Ctrl+Alt+C copies the name",
         .key = Qt::Key_C,
         .modifiers = Qt::ControlModifier | Qt::AltModifier,
         .text = "c",
         .check =
             [](Panel& p) {
                 EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), p.list().selectedItem()->name);
             }},
        {.name = "Ctrl+Backspace deletes the last word, never trashes",
         .key = Qt::Key_Backspace,
         .modifiers = Qt::ControlModifier,
         .check =
             [](Panel& p) {
                 // The field holds the single word "txt", so deleting one word empties it.
                 EXPECT_EQ(p.input().text(), QString());
                 // The same key must not also act on the selected file, even though a row is
                 // selected at this moment.
                 EXPECT_FALSE(p.c().isTrashing(p.list().selectedItem()->pathBytes));
             }},
        {.name = "Delete alone edits the field",
         .key = Qt::Key_Delete,
         .before = [](Panel& p) { p.input().setCursorPosition(0); },
         .check = [](Panel& p) { EXPECT_EQ(p.input().text(), QStringLiteral("xt")); }},
        {.name = "a letter is typed",
         .key = Qt::Key_S,
         .text = "s",
         .check = [](Panel& p) { EXPECT_EQ(p.input().text(), QStringLiteral("txts")); }},
    };
    LivePanel live(tree, "tree");
    live.start();
    ASSERT_TRUE(live.waitReady());
    Panel p{live};
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The filter is reset before the search so that the result covers every kind, and the row
        // is selected after it because the search fills the list. Searching again also restores
        // the text that editing cases changed.
        p.filters().select(0);
        ASSERT_TRUE(live.search("txt"));
        p.list().setSelection(0, true);
        // A marker text, so that a copy key that does nothing cannot pass on what an earlier case
        // left in the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Cases expect a count of exactly 1, so a hide from the previous case must not add up.
        live.hides = live.settings = 0;
        // Calling an empty std::function would throw.
        if (c.before) c.before(p);
        test::press(&p.input(), c.key, c.modifiers, c.text);
        c.check(p);
    }
}

}  // namespace
}  // namespace nuvra::app
