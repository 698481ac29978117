/*
 * Checks how drives chosen by the user change what an index takes in, from three sides: the
 * exclusion rules with drives set, the drives offered from a mount table, and the stored settings
 * that turn into a config. The configs start from the standard lists for a fixed home, with the
 * drives laid over them, and are judged by path lookups or by fingerprint. Mount tables are
 * literal text handed to the parser. The settings test runs the whole chain in memory: register
 * the defaults, store a value, build a config, read its drives back.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "AllocationCounter.h"
#include "scan/IndexConfig.h"
#include "scan/MountInfo.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"

namespace nuvra {
namespace {

// The literals below spell out this home and its user name, so a change here has to be made in the
// paths and in the "ana" arguments too.
constexpr std::string_view kHome = "/home/ana";

// With both lists empty the result should equal the standard config, which the fingerprint test
// relies on to isolate the effect of drives.
IndexConfig withDrives(std::vector<std::string> drives, std::vector<std::string> userExcluded = {}) {
    IndexConfig config = IndexConfig::standard(/*limited=*/false, kHome);
    config.setUserExcludedPaths(userExcluded);
    config.setIncludedDrives(drives);
    return config;
}

TEST(DrivesTest, AChosenDriveIsIndexedWhereTheListsLeaveItsFolderOut) {
    const IndexConfig config = withDrives({"/mnt/data", "/srv/store", "/run/media/ana"}, {"/mnt/data/scratch"});
    struct Case {
        std::string_view path;
        // Rows are folders unless they say otherwise; the file rows show that a loose file next to
        // a drive is left out like a folder there.
        bool isDirectory = true;
        bool excluded;
    };
    // Drives match by whole path components: with /mnt/data chosen, /mnt/data/photos is inside and
    // /mnt/datax is not. /media/ana/USB stays out because the chosen folder is /run/media/ana, a
    // different tree.
    const Case cases[] = {
        // The drives and what lies inside them.
        {.path = "/mnt/data", .excluded = false},
        {.path = "/mnt/data/photos/2024/beach.jpg", .isDirectory = false, .excluded = false},
        {.path = "/srv/store/a", .excluded = false},
        {.path = "/run/media/ana/USB/docs", .excluded = false},
        // The way there stays; its other contents stay out.
        {.path = "/mnt", .excluded = false},
        {.path = "/run", .excluded = false},
        {.path = "/run/media", .excluded = false},
        {.path = "/mnt/other", .excluded = true},
        {.path = "/mnt/notes.txt", .isDirectory = false, .excluded = true},
        {.path = "/mnt/datax", .excluded = true},
        {.path = "/run/user/1000", .excluded = true},
        {.path = "/srv/www", .excluded = true},
        // What the user excluded and the component rules still hold inside a drive.
        {.path = "/mnt/data/scratch/x", .excluded = true},
        {.path = "/mnt/data/code/node_modules", .excluded = true},
        {.path = "/mnt/data/code/.git", .excluded = true},
        // The rest of the disk as before.
        {.path = "/usr/lib", .excluded = true},
        {.path = "/home/ana/x", .excluded = false},
        {.path = "/media/ana/USB", .excluded = true},
    };
    for (const Case& c : cases) {
        // The expectation prints two booleans, so the trace is what tells which path failed.
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(config.isExcluded(c.path, c.isDirectory), c.excluded);
    }
    // A folder kept as the way to a drive lets through just the children that lead there. The
    // drive itself has no such limit, since its contents are wanted.
    EXPECT_TRUE(config.restrictsChildren("/mnt"));
    EXPECT_TRUE(config.restrictsChildren("/run/media"));
    EXPECT_FALSE(config.restrictsChildren("/mnt/data"));

    // The lookups run a second time because the loop above builds trace strings, which would be
    // counted as well.
    test::AllocationCounter counter;
    for (const Case& c : cases) (void)config.isExcluded(c.path, c.isDirectory);
    EXPECT_EQ(counter.count(), 0);
}

// The last check looks at the stored list instead of the fingerprint: of four entries just /mnt/a
// is left, and "rel" goes because it is not an absolute path.
TEST(DrivesTest, ChoosingADriveChangesTheFingerprintAndChoosingNoneKeepsIt) {
    const IndexConfig standard = IndexConfig::standard(false, kHome);
    // The value every index saved before drives existed carries.
    EXPECT_EQ(withDrives({}).fingerprint(), standard.fingerprint());
    EXPECT_NE(withDrives({"/mnt/data"}).fingerprint(), standard.fingerprint());
    EXPECT_NE(withDrives({"/mnt/data"}).fingerprint(), withDrives({"/mnt/other"}).fingerprint());
    // Neither the order of the drives nor a trailing slash may matter, or the same choice made
    // twice would look like a new one.
    EXPECT_EQ(withDrives({"/mnt/a", "/mnt/b"}).fingerprint(), withDrives({"/mnt/b/", "/mnt/a"}).fingerprint());
    // "/" is the whole machine, and a drive inside another adds nothing.
    EXPECT_EQ(withDrives({"/", "/mnt/a", "/mnt/a/b", "rel"}).includedDrives(), std::vector<std::string>{"/mnt/a"});
}

// Mount tables as /proc/self/mountinfo writes them; the drives a user is offered.
TEST(DrivesTest, TheDrivesOfferedComeFromTheMountTable) {
    // These rows start each table below, so later rows can clash with them. What counts is the
    // device number in the third column, the root inside the file system in the fourth, the mount
    // point in the fifth, and the type and source after the lone hyphen.
    const std::string system =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "23 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n"
        "24 22 0:22 / /proc rw shared:12 - proc proc rw\n"
        "25 22 0:23 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
        "26 22 259:1 / /boot/efi rw,relatime shared:7 - vfat /dev/nvme0n1p1 rw\n"
        "27 25 0:45 / /run/user/1000 rw shared:300 - tmpfs tmpfs rw\n"
        "28 22 259:4 / /home rw,relatime shared:8 - ext4 /dev/nvme0n1p4 rw\n";
    struct Case {
        std::string_view name;
        std::string table;
        std::vector<std::string> points;
        std::vector<bool> removable;
    };
    // A few rows turn on one column. \040 is an octal escape for a space, so the second drive
    // table yields "My Disk". /mnt/photos has /photos as its root instead of /, which marks a bind
    // mount. /mnt/root-again repeats device 259:2, already mounted at /. Of /mnt/a and /mnt/b,
    // both on 8:1, the earlier row wins. The drive under /media/bob is still offered to ana, but
    // not as removable.
    const std::vector<Case> cases = {
        {.name = "the system alone offers nothing", .table = system},
        {.name = "data partitions in /mnt, /srv and /data",
         .table = system + "40 22 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n"
                           "41 22 8:2 / /srv rw - xfs /dev/sda2 rw\n"
                           "42 22 8:3 / /data rw - ext4 /dev/sda3 rw\n",
         // /data lies where the whole-disk index already goes.
         .points = {"/mnt/data", "/srv"},
         .removable = {false, false}},
        {.name = "plugged-in drives of this user, escaped names",
         .table = system + "50 27 8:17 / /run/media/ana/My\\040Disk rw - exfat /dev/sdb1 rw\n"
                           "51 22 8:33 / /media/ana/USB rw - vfat /dev/sdc1 rw\n"
                           "52 22 8:49 / /media/bob/USB rw - vfat /dev/sdd1 rw\n",
         .points = {"/run/media/ana/My Disk", "/media/ana/USB", "/media/bob/USB"},
         .removable = {true, true, false}},
        {.name = "network, virtual, optical and bind mounts are not drives",
         .table = system + "60 22 0:50 / /mnt/nas rw - nfs4 server:/export rw\n"
                           "61 22 0:51 / /mnt/share rw - cifs //server/share rw\n"
                           "62 22 0:52 / /mnt/ram rw - tmpfs tmpfs rw\n"
                           "63 22 11:0 / /media/ana/CDROM ro - iso9660 /dev/sr0 ro\n"
                           "64 22 0:53 / /mnt/phone rw - fuse.jmtpfs jmtpfs rw\n"
                           "65 22 8:1 /photos /mnt/photos rw - ext4 /dev/sda1 rw\n"
                           "66 22 259:2 / /mnt/root-again rw - ext4 /dev/nvme0n1p2 rw\n",
         .points = {}},
        {.name = "one file system mounted twice is offered once",
         .table = system + "70 22 8:1 / /mnt/a rw - ext4 /dev/sda1 rw\n"
                           "71 22 8:1 / /mnt/b rw - ext4 /dev/sda1 rw\n",
         .points = {"/mnt/a"},
         .removable = {false}},
        {.name = "system places keep their mounts",
         .table = system + "80 22 8:1 / /var/lib/docker rw - ext4 /dev/sda1 rw\n"
                           "81 22 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
                           "82 22 8:3 / /opt rw - ext4 /dev/sda3 rw\n",
         .points = {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        std::vector<std::string> points;
        std::vector<bool> removable;
        // Results are compared in order, so the drives have to come out in the order of the table
        // rows.
        for (const DriveMount& drive : offeredDrives(parseMountTable(c.table), "ana", kHome)) {
            points.push_back(drive.mountPoint);
            removable.push_back(drive.removable);
        }
        EXPECT_EQ(points, c.points);
        // Both vectors grow together, so when no points are expected the check above already
        // settles this one.
        if (!c.points.empty()) EXPECT_EQ(removable, c.removable);
    }
}

TEST(DrivesTest, TheSettingsChooseTheDrives) {
    namespace Prefs = SettingsPreferences;
    MemoryKeyValueStore defaults;
    Prefs::registerDefaults(defaults);
    // Settings nobody has touched must lead to the same fingerprint as the standard config.
    EXPECT_EQ(Prefs::indexConfig(false, defaults, kHome, "ana").fingerprint(),
              IndexConfig::standard(false, kHome).fingerprint());
    EXPECT_FALSE(defaults.boolean(Prefs::indexRemovableDrives));

    defaults.set(Prefs::includedDrives, std::vector<std::string>{"/mnt/data/", "/srv"});
    EXPECT_EQ(Prefs::indexConfig(false, defaults, kHome, "ana").includedDrives(),
              (std::vector<std::string>{"/mnt/data", "/srv"}));
    defaults.set(Prefs::indexRemovableDrives, true);
    // The switch adds the two per-user mount folders, built from the name passed in, after the
    // drives chosen by hand.
    EXPECT_EQ(Prefs::indexConfig(false, defaults, kHome, "ana").includedDrives(),
              (std::vector<std::string>{"/mnt/data", "/srv", "/media/ana", "/run/media/ana"}));
    // A drive the index followed to another mount point is chosen there from now on.
    Prefs::followMovedDrives(defaults, {{"/mnt/data", "/mnt/data2"}});
    // The entry was stored as /mnt/data/ with a slash and still matches the move from /mnt/data.
    // It keeps its place ahead of /srv, which did not move.
    EXPECT_EQ(defaults.stringArray(Prefs::includedDrives), (std::vector<std::string>{"/mnt/data2", "/srv"}));
}

}  // namespace
}  // namespace nuvra
