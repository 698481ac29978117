#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempTree.h"
#include "index/IndexStore.h"
#include "live/IndexManager.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using State = IndexManager::State;
using test::TempTree;

bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An ext4 file system in an image file, mounted through a loop device where the test says. Needs root,
// mkfs.ext4 and a loop device; without them the test is skipped.
class LoopDrive {
public:
    LoopDrive(const TempTree& tree, const std::string& name, const std::string& label) {
        image_ = tree.path(name + ".img");
        usable_ = getuid() == 0 && run("truncate -s 8M " + image_) && run("mkfs.ext4 -q -F -L " + label + " " + image_);
    }
    ~LoopDrive() { unmount(); }

    bool usable() const { return usable_; }
    // strictatime: reading the drive's top folder moves its access time, so a read is seen.
    bool mount(const std::string& point) {
        unmount();
        if (!usable_ || !run("mount -o loop,strictatime " + image_ + " " + point)) return false;
        point_ = point;
        return true;
    }
    bool unmount() {
        if (point_.empty()) return true;
        bool done = run("umount " + point_);
        if (done) point_.clear();
        return done;
    }

private:
    std::string image_;
    std::string point_;
    bool usable_ = false;
};

struct DriveRecorder final : IndexListener {
    std::mutex mutex;
    std::vector<std::string> lines;
    int rescans = 0;
    void rescanStarted() override {
        std::lock_guard lock(mutex);
        ++rescans;
    }
    void fullScanChosen(FullScanReason) override {
        std::lock_guard lock(mutex);
        ++rescans;
    }
    void drivesChanged(const DriveChange& change) override {
        std::lock_guard lock(mutex);
        for (std::string& line : logLines(change)) lines.push_back(std::move(line));
    }
    bool logged(const std::string& start) {
        std::lock_guard lock(mutex);
        for (const std::string& line : lines)
            if (line.starts_with(start)) return true;
        return false;
    }
    int rescansSeen() {
        std::lock_guard lock(mutex);
        return rescans;
    }
};

bool indexed(const IndexManager& manager, const std::string& path) {
    std::shared_ptr<const IndexStore> store = manager.store();
    if (!store) return false;
    return store->read([&] {
        auto id = store->resolve(path);
        return id && store->isLive(*id);
    });
}

// The folder a user keeps drives in is left out, as /mnt is by the standard lists; the chosen drives
// come in anyway.
IndexConfig configWithDrives(const TempTree& t, std::vector<std::string> drives) {
    IndexConfig config = IndexConfig::standard(/*limited=*/false, "/nonexistent-home").withChosenRoot(t.root());
    std::vector<std::string> excluded = config.excludedPaths();
    excluded.push_back(t.path("mnt"));
    config.setExcludedPaths(excluded);
    config.setIncludedDrives(drives);
    return config;
}

// A chosen drive is in the index; unmounted it leaves at once and alone; mounted again it is read
// through its mount point, not by a rescan; mounted elsewhere it is followed there; and the index
// stays live on it, with either event source.
class DriveFollowing : public testing::TestWithParam<FSEventSourceKind> {};

TEST_P(DriveFollowing, AChosenDriveIsFollowedAsItComesAndGoes) {
    TempTree t;
    LoopDrive drive(t, "data", "Data");
    t.mkdir("mnt/data");
    t.mkdir("mnt/elsewhere");
    t.write("home/notes.txt");
    if (!drive.usable() || !drive.mount(t.path("mnt/data"))) GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
    t.write("mnt/data/photos/2024/beach.jpg");

    auto recorder = std::make_shared<DriveRecorder>();
    IndexManager::Options options;
    options.eventSource = GetParam();
    IndexManager manager(configWithDrives(t, {t.path("mnt/data")}), "", options, recorder,
                         std::make_shared<InlineExecutor>());
    manager.start();
    ASSERT_TRUE(within(10s, [&] { return manager.state() == State::ready; }));
    EXPECT_TRUE(indexed(manager, t.path("mnt/data/photos/2024/beach.jpg")));
    EXPECT_TRUE(indexed(manager, t.path("home/notes.txt")));

    t.write("mnt/data/photos/live.jpg");
    EXPECT_TRUE(within(5s, [&] { return indexed(manager, t.path("mnt/data/photos/live.jpg")); }));

    ASSERT_TRUE(drive.unmount());
    EXPECT_TRUE(within(1s, [&] { return !indexed(manager, t.path("mnt/data/photos")); }));
    EXPECT_TRUE(indexed(manager, t.path("mnt/data")));  // the empty folder it was mounted on
    EXPECT_TRUE(indexed(manager, t.path("home/notes.txt")));
    EXPECT_TRUE(recorder->logged("drive unmounted: " + t.path("mnt/data")));

    ASSERT_TRUE(drive.mount(t.path("mnt/data")));
    EXPECT_TRUE(within(5s, [&] { return indexed(manager, t.path("mnt/data/photos/2024/beach.jpg")); }));
    EXPECT_TRUE(recorder->logged("drive mounted: " + t.path("mnt/data")));
    t.write("mnt/data/after.txt");
    EXPECT_TRUE(within(5s, [&] { return indexed(manager, t.path("mnt/data/after.txt")); }));

    // Mounted elsewhere through another loop device, as when one was taken meanwhile: the same file
    // system under another device number.
    ASSERT_TRUE(drive.unmount());
    LoopDrive blocker(t, "blocker", "Blocker");
    t.mkdir("blocker");
    ASSERT_TRUE(blocker.mount(t.path("blocker")));
    ASSERT_TRUE(drive.mount(t.path("mnt/elsewhere")));
    EXPECT_TRUE(within(5s, [&] { return indexed(manager, t.path("mnt/elsewhere/photos/2024/beach.jpg")); }));
    EXPECT_FALSE(indexed(manager, t.path("mnt/data/photos")));
    EXPECT_TRUE(recorder->logged("drive moved: " + t.path("mnt/data") + " -> " + t.path("mnt/elsewhere")));
    t.write("mnt/elsewhere/moved.txt");
    EXPECT_TRUE(within(5s, [&] { return indexed(manager, t.path("mnt/elsewhere/moved.txt")); }));

    EXPECT_EQ(recorder->rescansSeen(), 0);
    manager.stop();
}

INSTANTIATE_TEST_SUITE_P(DriveMountTest, DriveFollowing,
                         testing::Values(FSEventSourceKind::fanotify, FSEventSourceKind::inotify),
                         [](const testing::TestParamInfo<FSEventSourceKind>& info) {
                             return info.param == FSEventSourceKind::fanotify ? "fanotify" : "inotify";
                         });

// A drive nobody chose is not read: its files are not found and its top folder was never listed.
TEST(DriveMountTest, ADriveNotChosenIsNeverRead) {
    TempTree t;
    LoopDrive chosen(t, "chosen", "Chosen");
    LoopDrive other(t, "other", "Other");
    t.mkdir("mnt/chosen");
    t.mkdir("mnt/other");
    if (!chosen.usable() || !chosen.mount(t.path("mnt/chosen")) || !other.mount(t.path("mnt/other")))
        GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
    t.write("mnt/other/secret.txt");
    struct stat before;
    ASSERT_EQ(stat(t.path("mnt/other").c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);  // past the file system's clock tick

    IndexManager manager(configWithDrives(t, {t.path("mnt/chosen")}), "");
    manager.start();
    ASSERT_TRUE(within(10s, [&] { return manager.state() == State::ready; }));
    EXPECT_TRUE(indexed(manager, t.path("mnt/chosen")));
    EXPECT_FALSE(indexed(manager, t.path("mnt/other")));
    ASSERT_TRUE(other.mount(t.path("mnt/other")));  // the mount table changes too
    std::this_thread::sleep_for(300ms);
    manager.stop();
    EXPECT_FALSE(indexed(manager, t.path("mnt/other/secret.txt")));
    struct stat after;
    ASSERT_EQ(stat(t.path("mnt/other").c_str(), &after), 0);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

// A drive pulled while the scan is reading the disk: what the scan had read of it leaves, and the
// rest of the index is all there.
TEST(DriveMountTest, ADrivePulledDuringTheScanLosesNothingElse) {
    TempTree t;
    LoopDrive drive(t, "data", "Data");
    t.mkdir("mnt/data");
    for (int i = 0; i < 50; ++i) t.write("home/f" + std::to_string(i) + ".txt");
    if (!drive.usable() || !drive.mount(t.path("mnt/data"))) GTEST_SKIP() << "needs root, mkfs.ext4 and a loop device";
    t.write("mnt/data/photos/a.jpg");

    IndexManager manager(configWithDrives(t, {t.path("mnt/data")}), "");
    // After the scanner returned with the drive read, before its store goes live.
    manager.onScanOutput = [&] { ASSERT_TRUE(drive.unmount()); };
    manager.start();
    ASSERT_TRUE(within(10s, [&] { return manager.state() == State::ready; }));
    EXPECT_TRUE(within(1s, [&] { return !indexed(manager, t.path("mnt/data/photos")); }));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(indexed(manager, t.path("home/f" + std::to_string(i) + ".txt")));
    manager.stop();
}

}  // namespace
}  // namespace nuvra
