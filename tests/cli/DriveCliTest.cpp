/*
 * Runs nuvra-cli with --drive, once on a real file system mounted inside the root and then on
 * wrong uses of the option. The first test mounts an ext4 image, searches with and without the
 * drive and unmounts it before checking the results; the second compares whole error texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::CliOutcome;
using test::runCli;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A drive mounted inside the root is another file system, which a scan of any root but "/" does not
// enter unless it is chosen with --drive.
TEST(DriveCli, ADriveIsSearchedOnlyWhenChosen) {
    test::TempTree t;
    const std::string image = t.path("d.img"), point = t.mkdir("root/mnt/d");
    t.write("root/home/notes.txt");
    // The chain stops at its first failure and mounts last, so a skipped test leaves nothing
    // mounted.
    if (getuid() != 0 || !run("truncate -s 8M " + image) || !run("mkfs.ext4 -q -F " + image) ||
        !run("mount -o loop " + image + " " + point))
        GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
    // Written only after the mount, or the file would lie hidden in the folder beneath it.
    t.write("root/mnt/d/photos/beach.jpg");
    CliOutcome without = runCli({"search", "--root", t.path("root"), "beach"});
    CliOutcome with = runCli({"search", "--root", t.path("root"), "--drive", point, "beach"});
    CliOutcome rest = runCli({"search", "--root", t.path("root"), "--drive", point, "notes"});
    run("umount " + point);
    // Status 1 means no match: beach.jpg exists, but on a file system the scan did not enter.
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.out, point + "/photos/beach.jpg\n");
    // Choosing a drive adds it to the root's own files and does not replace them.
    EXPECT_EQ(rest.out, t.path("root/home/notes.txt") + "\n");
}

TEST(DriveCli, ADriveOutsideTheRootOrWithoutAFolderIsAUsageError) {
    test::TempTree t;
    const std::string root = t.mkdir("root"), outside = t.mkdir("outside");
    t.write("root/file");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // No case creates x.nuvra, so the last one also shows that the option clash is reported before
    // the absent index.
    const std::vector<Case> cases = {
        {.args = {"index", "--root", root, "--drive", outside, "--db", t.path("x.nuvra")},
         .error = "nuvra-cli: drive " + outside + " is not inside the indexed folder " + root + "\n"},
        {.args = {"search", "--root", root, "--drive", root + "/file", "x"},
         .error = "nuvra-cli: cannot index drive " + root + "/file: not a folder\n"},
        {.args = {"search", "--db", t.path("x.nuvra"), "--drive", root, "x"},
         .error = "nuvra-cli: option --drive goes with --root; an index file holds the drives it was built with\n"},
    };
    for (const Case& c : cases) {
        CliOutcome outcome = runCli(c.args);
        EXPECT_EQ(outcome.status, 2) << c.error;
        EXPECT_EQ(outcome.err, c.error);
    }
    EXPECT_NE(runCli({"watch", "--help"}).out.find("--drive PATH"), std::string::npos);
}

}  // namespace
}  // namespace nuvra
