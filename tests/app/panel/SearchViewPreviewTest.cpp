/*
 * Drives a live panel over a tree of two text files with key presses and checks which previewer
 * serves the selected result. With no previewer on the session bus the program's own window must
 * show the file; with a recorder registered under GNOME's name, the requests must arrive there as
 * D-Bus calls. Both tests follow one path: Ctrl+Y opens the preview, moving the selection updates
 * it, and Escape closes it before a further Escape hides the panel. Opening and loading finish
 * later than the key press, so the steps wait for a state before they read it.
 */
#include <gtest/gtest.h>

#include "LivePanel.h"
#include "SessionBus.h"
#include "TempTree.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "preview/PreviewWindow.h"
#include "preview/QuickLook.h"
#include "system/DBusRecorder.h"
#include "system/FileUrl.h"

namespace nuvra::app {
namespace {

using test::LivePanel;
using test::press;
using test::waitFor;

class SearchViewPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.write("tree/notes/plan-a.txt", "first plan\n");
        tree_.write("tree/notes/plan-b.txt", "second plan\n");
    }
    // A live panel with the plans listed and the first selected.
    void listPlans(LivePanel& panel) {
        panel.start();
        ASSERT_TRUE(panel.waitReady());
        ASSERT_TRUE(panel.search("plan"));
        ASSERT_EQ(panel.controller().results()->rowCount(), 2);
        // Starting on row 0 gives the tests a known place: Down leads to row 1, and Up leads back.
        panel.controller().results()->setSelection(0, true);
    }
    // Read anew at each call, so comparisons follow the current selection. A row must be selected,
    // because the item is dereferenced unchecked.
    std::string selectedPath(LivePanel& panel) { return panel.controller().results()->selectedItem()->pathBytes; }
    // Keys go to the search field even while a preview is open, since the panel's input is what
    // steers the preview.
    QWidget* keys(LivePanel& panel) { return panel.controller().searchField()->input(); }

    nuvra::test::TempTree tree_;
};

TEST_F(SearchViewPreviewTest, WithoutGnomesPreviewerOurWindowFollowsTheSelectionAndEscapeClosesItFirst) {
    // The bus on which no previewer runs.
    if (!nuvra::test::SessionBus::shared()) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    LivePanel panel(tree_, "tree");
    listPlans(panel);
    SearchViewController& controller = panel.controller();
    QuickLook& quickLook = *controller.quickLook();

    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    // Must hold before the next line dereferences the window pointer.
    ASSERT_TRUE(waitFor([&] { return quickLook.backend() == QuickLook::Backend::window; }));
    PreviewWindow& window = *quickLook.window();
    ASSERT_TRUE(waitFor([&] { return window.loaded() && window.isVisible(); }));
    EXPECT_EQ(window.content().path, selectedPath(panel));
    EXPECT_EQ(window.content().kind, PreviewContent::Kind::text);
    EXPECT_TRUE(controller.holdsPanel()) << "losing the focus to the preview must not hide the panel";

    press(keys(panel), Qt::Key_Down);
    // Comparing the path matters here: loaded() alone could still be true for the first file.
    ASSERT_TRUE(waitFor([&] { return window.loaded() && window.content().path == selectedPath(panel); }));
    EXPECT_EQ(controller.results()->selectedRow(), 1);

    // Nothing waits after this press, so the preview has to be gone by the time the key has been
    // handled.
    press(keys(panel), Qt::Key_Escape);
    EXPECT_FALSE(quickLook.visible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(panel.hides, 0) << "the first Escape closes only the preview";
    EXPECT_FALSE(controller.holdsPanel());
    press(keys(panel), Qt::Key_Escape);
    EXPECT_EQ(panel.hides, 1);

    // Ctrl+Y toggles, and the preview goes when the panel has hidden.
    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    // The reference taken at the first opening is used again, so closing may hide the window but
    // must not destroy it.
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    controller.panelDidHide();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(quickLook.visible());
}

TEST_F(SearchViewPreviewTest, GnomesPreviewerIsAskedWhenItRunsOnTheBus) {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    // The name has to be on the bus before Ctrl+Y is pressed, or there is no previewer to ask.
    test::DBusRecorder previewer(QString::fromStdString(bus->address()), QStringLiteral("org.gnome.NautilusPreviewer"),
                                 QStringLiteral("/org/gnome/NautilusPreviewer"));
    ASSERT_TRUE(previewer.registered());
    LivePanel panel(tree_, "tree");
    listPlans(panel);
    QuickLook& quickLook = *panel.controller().quickLook();
    auto shownUrl = [&](size_t call) { return previewer.calls.at(call).arguments.at(0).toString().toStdString(); };

    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return quickLook.backend() == QuickLook::Backend::gnome; }));
    // The calls are counted through the whole test: 1 after Ctrl+Y, 2 after Down, 3 after Escape
    // and 4 after the second Ctrl+Y.
    ASSERT_EQ(previewer.calls.size(), 1u);
    EXPECT_EQ(previewer.calls[0].member, QStringLiteral("ShowFile"));
    EXPECT_EQ(shownUrl(0), FileUrl::encoded(selectedPath(panel)).toStdString());

    press(keys(panel), Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return previewer.calls.size() == 2; }));
    EXPECT_EQ(shownUrl(1), FileUrl::encoded(selectedPath(panel)).toStdString());

    press(keys(panel), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return previewer.calls.size() == 3; }));
    EXPECT_EQ(previewer.calls[2].member, QStringLiteral("Close"));
    EXPECT_EQ(panel.hides, 0);
    EXPECT_EQ(quickLook.window(), nullptr) << "no window of our own beside GNOME's";

    // Closed by its own keys: the previewer says so, and the panel no longer counts it as open.
    press(keys(panel), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return quickLook.backend() == QuickLook::Backend::gnome; }));
    ASSERT_EQ(previewer.calls.size(), 4u);
    // The signal carries an interface name, the changed properties and an empty list of
    // invalidated ones. That interface name ends in 2, unlike the bus name the recorder
    // registered.
    QDBusMessage gone = QDBusMessage::createSignal(QStringLiteral("/org/gnome/NautilusPreviewer"),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
    gone << QStringLiteral("org.gnome.NautilusPreviewer2") << QVariantMap{{QStringLiteral("Visible"), false}}
         << QStringList();
    ASSERT_TRUE(previewer.emitSignal(gone));
    ASSERT_TRUE(waitFor([&] { return !quickLook.visible(); }));
    EXPECT_FALSE(panel.controller().holdsPanel());
    press(keys(panel), Qt::Key_Up);
    // A call that must not come cannot be waited for, so a fixed pause gives a stray one time to
    // arrive.
    test::settle(100);
    EXPECT_EQ(previewer.calls.size(), 4u) << "a closed previewer is not opened again by the selection";
    press(keys(panel), Qt::Key_Escape);
    EXPECT_EQ(panel.hides, 1);
}

}  // namespace
}  // namespace nuvra::app
