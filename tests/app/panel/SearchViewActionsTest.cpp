/*
 * Runs the actions on a selected result (open, copy, trash, context menu) against real files and a
 * live index. Most tests follow one path: write a tree, start a panel, wait for the index, search,
 * select the row, act, then look at the outside effect. That effect is a log written by a fake
 * opener, the clipboard, or the file system, together with the panel's counts of beeps and hides.
 * Environment variables such as PATH are set before the panel is created, so that the action sees
 * them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LivePanel.h"
#include "TempTree.h"
#include "index/IndexStore.h"
#include "panel/FooterBar.h"
#include "panel/ResultsView.h"

namespace nuvra::app {
namespace {

using test::LivePanel;
using test::waitFor;

// A file that does not exist reads as an empty string, so a test can poll a log before the tool
// has created it.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Logs, the fake tools and the data folder sit beside "tree", the folder handed to LivePanel, so
// writing them does not add rows to the search.
class SearchViewActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the name is deliberate: it shows up as %20 in URLs but stays a space in
        // plain paths and on disk.
        file_ = tree_.write("tree/docs/report final.txt", "r");
        tree_.write("tree/docs/other.md", "o");
    }
    // Selects the report in a live panel.
    void selectReport(LivePanel& panel) {
        // The order matters: the index must be ready before the search, and the row must be listed
        // before it can be selected. "other.md" does not match, which leaves the report as row 0.
        panel.start();
        ASSERT_TRUE(panel.waitReady());
        ASSERT_TRUE(panel.search("report"));
        ASSERT_EQ(panel.controller().results()->rowCount(), 1);
        panel.controller().results()->setSelection(0, true);
    }
    // A stand-in for a desktop tool on PATH that appends its arguments, one a line, to `log`.
    void fakeTool(const std::string& name, const std::string& log) {
        // The redirect belongs to the whole loop, so even a run without arguments creates the log.
        // A missing log therefore means that the tool did not run.
        const std::string path =
            tree_.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n");
        // The script is written as an ordinary file and needs the execute bit. Its folder then
        // goes to the front of PATH so that it is found before an installed tool of the same name.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv("PATH", (tree_.path("bin") + ":" + std::getenv("PATH")).c_str(), 1);
    }

    nuvra::test::TempTree tree_;
    std::string file_;
};

TEST_F(SearchViewActionsTest, OpenHandsTheFileUrlToTheOpenerAndHides) {
    const std::string log = tree_.path("opened.log");
    fakeTool("xdg-open", log);
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    panel.controller().openSelected();
    ASSERT_TRUE(waitFor([&] { return !slurp(log).empty(); }));
    // Comparing the whole log also catches a second launch, which would append another line.
    EXPECT_EQ(slurp(log), "file://" + tree_.path("tree/docs/report%20final.txt") + "\n");
    EXPECT_EQ(panel.hides, 1);
    EXPECT_EQ(panel.beeps, 0);
}

TEST_F(SearchViewActionsTest, OpeningAFileDeletedSinceItWasShownBeeps) {
    const std::string log = tree_.path("opened.log");
    fakeTool("xdg-open", log);
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    // The row is still selected, so opening has to notice on its own that the file is gone.
    std::filesystem::remove(file_);
    panel.controller().openSelected();
    EXPECT_EQ(panel.beeps, 1);
    EXPECT_EQ(panel.hides, 0);
    // Gives a wrongly started opener time to create its log before the check that there is none.
    test::settle(100);
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(SearchViewActionsTest, OpeningARowWhoseFileTheIndexAlreadyDroppedBeeps) {
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    // Taken while the row is known to be selected; the loop below follows this id in the index.
    const uint32_t id = *panel.controller().results()->selectedID();
    std::filesystem::remove(file_);
    // Waits without running the event loop, so the list still shows the row the index has let go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The local shared_ptr keeps the store alive during the read, and asking the manager again on
    // each poll follows a store that has been replaced.
    auto live = [&] {
        std::shared_ptr<const IndexStore> store = panel.manager().store();
        return store->read([&] { return store->isLive(id); });
    };
    while (live() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(live());
    // Confirms the mismatch under test: the index has dropped the entry, yet the list still shows
    // it.
    ASSERT_EQ(panel.controller().results()->rowCount(), 1);
    panel.controller().openSelected();
    EXPECT_EQ(panel.beeps, 1);
    EXPECT_EQ(panel.hides, 0);
}

TEST_F(SearchViewActionsTest, OpeningALauncherAnotherUserLeftShowsItInItsFolderInsteadOfRunningIt) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ::setenv("XDG_DATA_HOME", tree_.path("data").c_str(), 1);
    const std::string log = tree_.path("opened.log");
    fakeTool("xdg-open", log);
    // The launcher's Exec line would create this file, so its absence at the end shows that the
    // launcher was not run.
    const std::string marker = tree_.path("ran");
    const std::string planted = tree_.write(
        "tree/shared/setup.desktop", "[Desktop Entry]\nType=Application\nName=Setup\nExec=touch " + marker + "\n");
    // The owner changes before the panel starts, so the file already belongs to someone else when
    // it is indexed and opened.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    LivePanel panel(tree_, "tree");
    panel.start();
    ASSERT_TRUE(panel.waitReady());
    ASSERT_TRUE(panel.search("setup"));
    ASSERT_EQ(panel.controller().results()->rowCount(), 1);
    panel.controller().results()->setSelection(0, true);
    panel.controller().openSelected();
    // With no file manager on the bus, revealing opens the parent folder.
    ASSERT_TRUE(waitFor([&] { return !slurp(log).empty(); }, 10000));
    EXPECT_EQ(slurp(log), "file://" + tree_.path("tree/shared") + "\n");
    EXPECT_EQ(panel.hides, 1);
    EXPECT_EQ(panel.beeps, 0);
    test::settle(300);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(SearchViewActionsTest, CopyPathOffersTheFileToFileManagersAndTheTextToEveryone) {
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    panel.controller().copyPath();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    const QByteArray url = QByteArray("file://") + tree_.path("tree/docs/report%20final.txt").c_str();
    // The URI list ends its line with CRLF, while the GNOME format puts the word "copy" on a line
    // of its own and has no line end after the URL.
    EXPECT_EQ(data->data(QStringLiteral("text/uri-list")), url + "\r\n");
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + url);
    EXPECT_EQ(data->text().toStdString(), file_);
    EXPECT_TRUE(panel.controller().footer()->toast().contains(QStringLiteral("report final.txt")));

    panel.controller().copyName();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("report final.txt"));
    // The clipboard is asked again because copying the name replaced its contents, which
    // invalidates the earlier `data` pointer. The file URL must be gone too, or a paste in a file
    // manager would still copy the file.
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("text/uri-list")));
}

TEST_F(SearchViewActionsTest, TrashMovesTheFileOnceThenTheListFollowsTheIndex) {
    // A data folder that does not exist yet: the move must create it rather than trash into the
    // working directory.
    ::setenv("XDG_DATA_HOME", tree_.path("data/share").c_str(), 1);
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    panel.controller().trashSelected();
    // The path is marked before trashSelected returns, which is what lets the second call below be
    // recognised as a repeat.
    EXPECT_TRUE(panel.controller().isTrashing(file_));
    panel.controller().trashSelected();  // a second press while the first is in flight
    ASSERT_TRUE(waitFor([&] { return !panel.controller().isTrashing(file_); }));
    EXPECT_FALSE(std::filesystem::exists(file_));
    // The name is unchanged in the trash, and the absence of a beep shows that the second press
    // did not fail on a file already moved.
    EXPECT_TRUE(std::filesystem::exists(tree_.path("data/share/Trash/files/report final.txt")));
    EXPECT_EQ(panel.beeps, 0);
    EXPECT_TRUE(panel.controller().footer()->toast().contains(QStringLiteral("report final.txt")));
    // The deletion reaches the list through the index.
    ASSERT_TRUE(waitFor([&] { return panel.controller().results()->rowCount() == 0; }));
}

TEST_F(SearchViewActionsTest, TheContextMenuActsOnTheSelectedRow) {
    LivePanel panel(tree_, "tree");
    selectReport(panel);
    QMenu* menu = panel.controller().contextMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles,
              (QStringList{"Open", "Show in Folder", "Quick Look", "", "Copy Path", "Copy Name", "", "Move to Trash"}));
    // Separators count as actions with empty text, so index 5 is "Copy Name": Open 0, Show in
    // Folder 1, Quick Look 2, separator 3, Copy Path 4.
    menu->actions().at(5)->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("report final.txt"));
    // The caller owns the menu that contextMenu returns.
    delete menu;
}

}  // namespace
}  // namespace nuvra::app
