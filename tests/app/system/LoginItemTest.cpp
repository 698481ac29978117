#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempTree.h"
#include "system/LoginItem.h"

namespace nuvra::app {
namespace {

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST(LoginItemTest, EnablingWritesTheAutostartEntryAndDisablingRemovesIt) {
    test::TempTree tree;
    const std::string autostart = tree.path("config/autostart");
    LoginItem item(autostart, "/usr/local/bin/nuvra");
    EXPECT_FALSE(item.enabled());

    std::string error;
    ASSERT_TRUE(item.setEnabled(true, &error)) << error;
    EXPECT_EQ(item.entryPath(), autostart + "/nuvra.desktop");
    EXPECT_TRUE(item.enabled());
    const std::string text = contents(item.entryPath());
    EXPECT_NE(text.find("\nExec=\"/usr/local/bin/nuvra\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(item.entryPath() + ".tmp"));

    ASSERT_TRUE(item.setEnabled(false, &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(item.setEnabled(false, &error)) << "removing an absent entry is no failure: " << error;
}

TEST(LoginItemTest, AnEntrySwitchedOffWithHiddenCountsAsDisabled) {
    test::TempTree tree;
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {.text = "[Desktop Entry]\nType=Application\nExec=nuvra\n", .enabled = true},
        {.text = "[Desktop Entry]\nExec=nuvra\nHidden=true\n", .enabled = false},
        {.text = "[Desktop Entry]\nExec=nuvra\nHidden = true\r\n", .enabled = false},
        {.text = "[Desktop Entry]\nExec=nuvra\nHidden=false\n", .enabled = true},
        {.text = "[Desktop Entry]\nExec=nuvra\nHiddenSomething=true\n", .enabled = true},
        {.text = "[Desktop Entry]\nExec=nuvra\n[Desktop Action x]\nHidden=true\n", .enabled = true},
    };
    const std::string folder = tree.mkdir("autostart");
    LoginItem item(folder, "/usr/bin/nuvra");
    for (const Case& c : cases) {
        tree.write("autostart/nuvra.desktop", c.text);
        EXPECT_EQ(item.enabled(), c.enabled) << c.text;
    }
    // Turning it on again replaces the switched-off entry.
    tree.write("autostart/nuvra.desktop", "[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
}

TEST(LoginItemTest, AFolderThatCannotBeWrittenIsReportedAndNothingChanges) {
    test::TempTree tree;
    // A file where the autostart folder should be: no user, not even root, can create the entry.
    tree.write("config/autostart", "not a folder");
    LoginItem item(tree.path("config/autostart"), "/usr/bin/nuvra");
    std::string error;
    EXPECT_FALSE(item.setEnabled(true, &error));
    EXPECT_NE(error.find("nuvra.desktop"), std::string::npos) << error;
    EXPECT_FALSE(item.enabled());
}

// Whatever sits at the temporary name (a link planted by someone else, a file left by a crash) is
// neither written through nor in the way: the entry is a new regular file and the link's target,
// existing or not, is untouched.
TEST(LoginItemTest, TheEntryIsWrittenToAFileOfItsOwnWhateverSitsAtTheTemporaryName) {
    struct Case {
        const char* planted;
        bool link;
        const char* victim;  // the link's target, created with "keep" in it when not null
    };
    const Case cases[] = {
        {.planted = "a link to a file", .link = true, .victim = "victim"},
        {.planted = "a link to nothing", .link = true, .victim = nullptr},
        {.planted = "a file left by a crash", .link = false, .victim = nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        test::TempTree tree;
        const std::string autostart = tree.mkdir("autostart");
        const std::string target = tree.path("victim");
        if (c.victim) tree.write("victim", "keep");
        if (c.link)
            tree.symlink("autostart/nuvra.desktop.tmp", target);
        else
            tree.write("autostart/nuvra.desktop.tmp", "[Desktop Entry]\nExec=half writ");
        LoginItem item(autostart, "/usr/bin/nuvra");
        std::string error;
        ASSERT_TRUE(item.setEnabled(true, &error)) << error;
        EXPECT_EQ(contents(item.entryPath()), LoginItem::entryText("/usr/bin/nuvra"));
        struct stat entry {};
        ASSERT_EQ(lstat(item.entryPath().c_str(), &entry), 0);
        EXPECT_TRUE(S_ISREG(entry.st_mode));
        EXPECT_EQ(entry.st_mode & 0777, 0644u & ~currentUmask());
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(item.entryPath() + ".tmp")));
        if (c.victim)
            EXPECT_EQ(contents(target), "keep");
        else
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    }
}

TEST(LoginItemTest, TheEntryStartsTheRunningProgramWhateverItsPath) {
    // By default the entry names the program that is running, by its absolute path.
    test::TempTree home;
    LoginItem item(home.path("autostart"));
    ASSERT_TRUE(item.setEnabled(true));
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_NE(contents(item.entryPath()).find(std::string("\nExec=\"") + self + "\"\n"), std::string::npos)
        << contents(item.entryPath());

    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) GTEST_SKIP() << "gio is not installed";
    // The desktop's own launcher reads the entry: each tricky path must start exactly that program
    // with no arguments. (A "%" is written as the format's "%%", but GLib checks that the program exists
    // before it undoes that, so GNOME cannot start a program whose path has one; none is tried here.)
    struct Case {
        const char* folder;
    };
    const Case cases[] = {
        {.folder = "plain"},
        {.folder = "My Apps"},
        {.folder = "it's \"quoted\" $HOME `x` \\ ; rm"},
    };
    for (const Case& c : cases) {
        // The program records how it was started; the file appears whole, never half written.
        const std::string program = home.write(std::string(c.folder) + "/nuvra",
                                               "#!/bin/sh\nprintf '%s %s' \"$0\" \"$#\" > \"$NUVRA_LAUNCHED.part\"\n"
                                               "mv \"$NUVRA_LAUNCHED.part\" \"$NUVRA_LAUNCHED\"\n");
        chmod(program.c_str(), 0755);
        LoginItem tricky(home.path("tricky-autostart"), program);
        ASSERT_TRUE(tricky.setEnabled(true));
        const std::string launched = home.path("launched");
        std::filesystem::remove(launched);
        QProcess gio;
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("NUVRA_LAUNCHED=") + QString::fromStdString(launched);
        gio.setEnvironment(environment);
        gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), QString::fromStdString(tricky.entryPath())});
        ASSERT_TRUE(gio.waitForFinished(30000)) << c.folder;
        QElapsedTimer clock;
        clock.start();
        while (!std::filesystem::exists(launched) && clock.elapsed() < 30000) QThread::msleep(10);
        EXPECT_EQ(contents(launched), program + " 0") << c.folder;
    }
}

}  // namespace
}  // namespace nuvra::app
