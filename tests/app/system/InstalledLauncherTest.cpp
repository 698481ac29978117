/*
 * Checks which launcher files may run and which are only documents. The fixture points the XDG
 * variables into a fresh temporary tree before each test, so the folders searched are the test's
 * own. One test asks resolve() which file would run for each path, one checks the folder list when
 * the variables are unset or empty, and the last goes through Launcher::open() and looks for the
 * marker files that the commands leave behind. Tests that give files to another owner skip
 * themselves unless run as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "system/InstalledLauncher.h"
#include "system/Launcher.h"

namespace nuvra::app {
namespace {

using nuvra::test::settle;
using nuvra::test::waitFor;

// Stands for an owner who is neither root nor the user running the tests.
constexpr uid_t nobody = 65534;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A temporary tree with data folders of its own: "data" is $XDG_DATA_HOME, "system" the second of
// $XDG_DATA_DIRS (the first does not exist, a relative one is ignored).
class InstalledLauncherTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so values left by an earlier test are
    // overwritten here each time.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", tree_.path("data").c_str(), 1);
        const std::string dirs = tree_.path("missing") + ":relative/share:" + tree_.path("system");
        ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    }

    // A launcher whose command leaves `marker` behind, so a test sees whether it ran.
    std::string launcher(const std::string& relative, const std::string& marker, mode_t mode = 0644, uid_t owner = 0) {
        // The marker is written as an absolute path, so it lands in the tree whatever folder the
        // command is started in.
        const std::string path = tree_.write(
            relative, "[Desktop Entry]\nType=Application\nName=Probe\nExec=touch " + tree_.path(marker) + "\n");
        // The mode is set explicitly because the umask may trim it at creation: with 022, a
        // requested 0664 would end up as 0644 and the group-writable case would test nothing.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }

    // GoogleTest builds a new fixture for each test, so no launcher or marker carries over from
    // one to the next.
    nuvra::test::TempTree tree_;
};

TEST_F(InstalledLauncherTest, OnlyAFileInAnApplicationsFolderThatOnlyTheUserOrRootCanWriteIsInstalled) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    launcher("data/applications/editor.desktop", "m");
    launcher("data/applications/vendor/tool.desktop", "m");
    launcher("system/applications/viewer.DESKTOP", "m");
    launcher("downloads/setup.desktop", "m");
    launcher("downloads/applications/fake.desktop", "m");
    launcher("data/applications-old/stale.desktop", "m");
    launcher("data/applications/group.desktop", "m", 0664);
    launcher("data/applications/world.desktop", "m", 0646);
    launcher("data/applications/planted.desktop", "m", 0644, nobody);
    // In the right folder with the right owner, but not named as a launcher; the link "renamed"
    // below points at it.
    tree_.write("data/applications/readme.txt", "[Desktop Entry]\nExec=touch m\n");
    // The next three links separate the link from its target: one outside leads to an installed
    // file, one inside leads out, and one has a launcher's name while its target has not.
    tree_.symlink("downloads/shortcut.desktop", tree_.path("data/applications/editor.desktop"));
    tree_.symlink("data/applications/alias.desktop", tree_.path("downloads/setup.desktop"));
    tree_.symlink("data/applications/renamed.desktop", tree_.path("data/applications/readme.txt"));
    ASSERT_EQ(::mkfifo(tree_.path("data/applications/pipe.desktop").c_str(), 0644), 0);

    struct Case {
        const char* path;
        const char* runs;  // the file that would run, or nullptr when none may
    };
    const Case cases[] = {
        {.path = "data/applications/editor.desktop", .runs = "data/applications/editor.desktop"},
        {.path = "data/applications/vendor/tool.desktop", .runs = "data/applications/vendor/tool.desktop"},
        {.path = "system/applications/viewer.DESKTOP", .runs = "system/applications/viewer.DESKTOP"},
        // Anywhere else, even in a folder of that name, it is a document.
        {.path = "downloads/setup.desktop", .runs = nullptr},
        {.path = "downloads/applications/fake.desktop", .runs = nullptr},
        {.path = "data/applications-old/stale.desktop", .runs = nullptr},
        // Someone else could have changed what it runs.
        {.path = "data/applications/group.desktop", .runs = nullptr},
        {.path = "data/applications/world.desktop", .runs = nullptr},
        {.path = "data/applications/planted.desktop", .runs = nullptr},
        // Links are followed, and the file at their end decides.
        {.path = "downloads/shortcut.desktop", .runs = "data/applications/editor.desktop"},
        {.path = "data/applications/alias.desktop", .runs = nullptr},
        {.path = "data/applications/renamed.desktop", .runs = nullptr},
        {.path = "data/applications/pipe.desktop", .runs = nullptr},
        {.path = "data/applications/missing.desktop", .runs = nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> runs = InstalledLauncher::resolve(tree_.path(c.path));
        if (c.runs == nullptr) {
            // The message is built only when the check fails, which is when there is a value to
            // dereference.
            EXPECT_FALSE(runs) << c.path << " would run " << *runs;
        } else {
            // The result is compared with the canonical path, since links are resolved, including
            // any above the temporary tree itself. The fallback text turns a missing result into a
            // readable failure instead of an exception.
            EXPECT_EQ(runs.value_or("nothing"), std::filesystem::canonical(tree_.path(c.runs)).string()) << c.path;
        }
    }
}

TEST_F(InstalledLauncherTest, UnsetDataFoldersMeanTheUsersAndTheSystemsDefaults) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    ::setenv("HOME", tree_.path("home").c_str(), 1);
    // Order matters here: the user's folder comes first, then the system's in their listed order.
    EXPECT_EQ(InstalledLauncher::applicationFolders(),
              (std::vector<std::string>{tree_.path("home/.local/share/applications"), "/usr/local/share/applications",
                                        "/usr/share/applications"}));
    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("XDG_DATA_DIRS", "", 1);
    // An empty variable counts as unset, so there is again one user folder and two system ones.
    EXPECT_EQ(InstalledLauncher::applicationFolders().size(), 3u);
}

// Through the real `gio launch`: the commands either run or do not.
TEST_F(InstalledLauncherTest, APlantedLauncherOwnedByAnotherUserIsNotRunAndAnInstalledOneIs) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string planted = launcher("shared/planted.desktop", "planted-ran", 0644, nobody);
    // The link sits in an applications folder, but its target belongs to someone else and lies
    // elsewhere.
    const std::string linked = tree_.symlink("data/applications/planted.desktop", planted);
    const std::string installed = launcher("data/applications/installed.desktop", "installed-ran");

    EXPECT_FALSE(Launcher::open(planted));
    EXPECT_FALSE(Launcher::open(linked));
    ASSERT_TRUE(Launcher::open(installed));
    // The command runs in another process after open() has returned, so its marker has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return exists(tree_.path("installed-ran")); }, 10000));
    // The refused launchers were tried first; this extra pause gives a command started by mistake
    // time to leave its marker before the check.
    settle(300);
    EXPECT_FALSE(exists(tree_.path("planted-ran")));
}

}  // namespace
}  // namespace nuvra::app
