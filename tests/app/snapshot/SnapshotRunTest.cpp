/*
 * Starts the built application with --snapshot as a child process and judges it from outside: by
 * its exit code, its two output streams and the pixels of the PNG it writes. The fixture first
 * saves a small index to a temporary folder, and the tests pass its path with --db where they need
 * one. A test then builds an argument list, hands it to run(), and loads the picture back with
 * QImage. Success means code 0 and a picture of double pixel size; failure means code 1, one line
 * on the error stream and no file. The disk test also mounts a tiny file system, so it skips where
 * that is not permitted.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "TempTree.h"

namespace nuvra::app {
namespace {

// What one finished run leaves behind. Both streams are kept apart because the tests check that
// the success line goes to standard output and the failure line to standard error.
struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the real program, as a user would, on the offscreen platform it picks by itself.
ProgramRun snapshot(const QStringList& arguments, const std::string& runtimeDir) {
    QProcess process;
    // Qt warns on every run without a private runtime folder; the messages checked here stand alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only this variable is replaced; the rest of the test's own environment reaches the program
    // unchanged, so variables set by whoever starts the tests still count.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir));
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(NUVRA_APP_PATH));
    // The callers put the output path first, so it lands directly behind --snapshot and the
    // options follow it.
    process.setArguments(QStringList{QStringLiteral("--snapshot")} + arguments);
    process.start();
    // Blocks until the program ends, for at most 60 seconds. The streams are read after this, so
    // they hold the whole output and can be compared as complete strings.
    process.waitForFinished(60'000);
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// Gives each test a fresh folder with its own saved index and runtime folder. The program is
// another process, so the index has to reach it as a file, not as an object in memory.
class SnapshotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        using test::FixtureEntry;
        // 6 + 245 + 4 bytes make 255, the longest file name common Linux file systems accept.
        // Together with the line break, the invalid UTF-8 byte and the Chinese text below, it
        // makes the result list draw names that are hard to lay out.
        const std::string longName = "readme" + std::string(245, 'x') + ".txt";  // 255 bytes
        std::shared_ptr<IndexStore> store = test::makeStore(
            "/data", {
                         {.parent = 0, .name = "Documents", .directory = true},
                         {.parent = 1, .name = "readme.md", .sizeBytes = 1200, .mtime = 1'700'000'000},
                         {.parent = 1, .name = "项目 readme 说明.pdf", .sizeBytes = 5'000'000, .mtime = 1'600'000'000},
                         {.parent = 1, .name = "two\nline readme.txt", .sizeBytes = 3},
                         {.parent = 1, .name = "bad\xff readme.txt", .sizeBytes = 3},
                         {.parent = 1, .name = longName, .sizeBytes = 3},
                         {.parent = 1, .name = "readme-viewer.desktop", .sizeBytes = 200},
                         {.parent = 1, .name = "readme shot.png", .sizeBytes = 40'000},
                         {.parent = 1, .name = "readme folder", .directory = true},
                     });
        db_ = tree_.path("index.nuvra");
        runtime_ = tree_.mkdir("runtime");
        // Qt expects the runtime folder to be open to its owner alone (mode 0700) and prints a
        // warning otherwise. That warning would end up in err, which the failure test compares in
        // full.
        std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
        store->save(db_);
    }

    test::TempTree tree_;
    std::string db_;
    std::string runtime_;

    ProgramRun run(const QStringList& arguments) const { return snapshot(arguments, runtime_); }
};

// Checks single pixels of the decoded picture instead of comparing it with a stored one, so small
// changes in text drawing do not matter. The 1600x1120 pixels are a panel of 800x560 at scale 2.
TEST_F(SnapshotRunTest, RendersThePanelAtTwiceItsSizeInLightAndDark) {
    struct Sample {
        std::string appearance;
        int minimum, maximum;  // the surface's grey level, beside the footer's text
    };
    // Ranges leave room for small colour changes yet cannot overlap: a light surface is at least
    // 235 and a dark one at most 45, so a run that ignored --appearance would fail one of the two.
    const Sample samples[] = {{.appearance = "light", .minimum = 235, .maximum = 255},
                              {.appearance = "dark", .minimum = 15, .maximum = 45}};
    for (const Sample& s : samples) {
        // Each appearance has its own file, so a run that wrote nothing could not pass on the
        // picture of the run before.
        const std::string out = tree_.path("shots/" + s.appearance + "/panel.png");
        // The result has the same name as the fixture's method and hides it already within its own
        // initializer, so the call needs this-> to compile. The other tests do the same.
        const ProgramRun run = this->run({q(out), QStringLiteral("--db"), q(db_), QStringLiteral("--appearance"),
                                          q(s.appearance), QStringLiteral("--language"), QStringLiteral("en")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "snapshot: " + out + " 1600x1120\n");
        const QImage image(q(out));
        ASSERT_EQ(image.size(), QSize(1600, 1120));
        // Halfway across and 20 pixels above the bottom edge. Only red is compared, as the surface
        // is taken to be grey; the alpha check below makes sure the colour is not that of a
        // see-through pixel.
        const QColor surface = image.pixelColor(800, 1100);
        EXPECT_GE(surface.red(), s.minimum) << s.appearance;
        EXPECT_LE(surface.red(), s.maximum) << s.appearance;
        EXPECT_EQ(surface.alpha(), 255);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the rounded corner is transparent";
        // The line under the field is one device pixel: row 128 differs, rows 127 and 129 are surface.
        const QColor above = image.pixelColor(800, 127), line = image.pixelColor(800, 128),
                     below = image.pixelColor(800, 129);
        // Equal rows on both sides prove that the line does not spill over. A line of one logical
        // pixel would cover two rows at scale 2, and then one neighbour would differ from the
        // other.
        EXPECT_EQ(above, below);
        EXPECT_NE(line, above);
    }
}

TEST_F(SnapshotRunTest, EveryPanelStateRendersInBothLanguages) {
    // Five states in two languages make ten runs. The checks are EXPECT, not ASSERT, so one broken
    // state does not hide the others. Row 3 is selected in each run, so the option must also be
    // accepted where the state has no use for it.
    for (const char* state : {"results", "recent", "empty", "indexing", "toast"})
        for (const char* language : {"zh", "en"}) {
            const std::string out = tree_.path(std::string("s/") + state + language + ".png");
            const ProgramRun run =
                this->run({q(out), QStringLiteral("--db"), q(db_), QStringLiteral("--state"),
                           QString::fromLatin1(state), QStringLiteral("--language"), QString::fromLatin1(language),
                           QStringLiteral("--select"), QStringLiteral("3")});
            EXPECT_EQ(run.exitCode, 0) << state << " " << run.err;
            // QImage gives a null image of size 0x0 when the file is missing or cannot be decoded,
            // so the size check covers those cases too.
            EXPECT_EQ(QImage(q(out)).size(), QSize(1600, 1120)) << state;
        }
}

// Compares the whole error stream, not a part of it: a second line, or a warning from a library,
// fails the test as surely as a wrong message.
TEST_F(SnapshotRunTest, FailuresPrintOneLineAndWriteNothing) {
    const std::string damaged = tree_.write("damaged.nuvra", "VORNIDX but not an index");
    const std::string file = tree_.write("plain-file");
    struct Case {
        QStringList arguments;
        std::string output;
        std::string message;
    };
    // The scroll fraction is tried above its range with 1.5 and as nan. The second needs its own
    // case because comparisons such as nan < 0 and nan > 1 are both false, so a plain range test
    // would let it pass.
    const Case cases[] = {
        {.arguments = {QStringLiteral("--db"), q(damaged)},
         .output = tree_.path("f/a.png"),
         .message = "Cannot load index: " + damaged},
        {.arguments = {QStringLiteral("--db"), q(tree_.path("missing.nuvra"))},
         .output = tree_.path("f/b.png"),
         .message = "Cannot load index: " + tree_.path("missing.nuvra")},
        {.arguments = {QStringLiteral("--state"), QStringLiteral("settings"), QStringLiteral("--settings-scroll"),
                       QStringLiteral("1.5")},
         .output = tree_.path("f/d.png"),
         .message = "Invalid settings scroll fraction"},
        {.arguments = {QStringLiteral("--state"), QStringLiteral("settings"), QStringLiteral("--settings-scroll"),
                       QStringLiteral("nan")},
         .output = tree_.path("f/g.png"),
         .message = "Invalid settings scroll fraction"},
        {.arguments = {QStringLiteral("--sort"), QStringLiteral("date")},
         .output = tree_.path("f/e.png"),
         .message = "Invalid sort or selected row"},
        // A folder that cannot be made: its parent is a file.
        {.arguments = {QStringLiteral("--db"), q(db_)},
         .output = file + "/sub/x.png",
         .message = "Cannot create folder " + file + "/sub: Not a directory"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = this->run(QStringList{q(c.output)} + c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_EQ(run.err, "Nuvra snapshot: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        // For the output below a plain file the lookup ends in "not a directory", which exists()
        // reports as false instead of throwing, so the same check serves that case as well.
        EXPECT_FALSE(std::filesystem::exists(c.output)) << c.output;
    }
}

// The window is 540x600 at scale 2, hence 1080x1200 pixels. No --db is given, so the settings must
// render without an index.
TEST_F(SnapshotRunTest, TheSettingsWindowRendersAt540By600InEveryAppearanceAndLanguage) {
    struct Case {
        const char* appearance;
        const char* language;
        int minimum, maximum;  // the window's grey level at its left edge
    };
    const Case cases[] = {{.appearance = "light", .language = "en", .minimum = 235, .maximum = 250},
                          {.appearance = "dark", .language = "zh", .minimum = 25, .maximum = 45},
                          {.appearance = "light", .language = "zh", .minimum = 235, .maximum = 250},
                          {.appearance = "dark", .language = "en", .minimum = 25, .maximum = 45}};
    for (const Case& c : cases) {
        const std::string out = tree_.path(std::string("settings/") + c.appearance + c.language + ".png");
        const ProgramRun run = this->run({q(out), QStringLiteral("--state"), QStringLiteral("settings"),
                                          QStringLiteral("--appearance"), QString::fromLatin1(c.appearance),
                                          QStringLiteral("--language"), QString::fromLatin1(c.language)});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "snapshot: " + out + " 1080x1200\n");
        const QImage image(q(out));
        ASSERT_EQ(image.size(), QSize(1080, 1200));
        // Four pixels from the left edge at half the height, where the window's own background is
        // expected and not a control of the form.
        const QColor edge = image.pixelColor(4, 600);
        EXPECT_GE(edge.red(), c.minimum) << c.appearance;
        EXPECT_LE(edge.red(), c.maximum) << c.appearance;
        EXPECT_EQ(edge.alpha(), 255);
    }
}

TEST_F(SnapshotRunTest, TheSettingsScrollShowsAnotherPartOfTheFormAndTheIndexFigures) {
    // Renders the English settings window with some extra options. The exit code is checked with
    // EXPECT because ASSERT returns without a value, which a lambda returning an image cannot do.
    // The check matters for the comparisons below: two images that failed to load are both null
    // and would count as equal.
    auto render = [&](const std::string& name, QStringList extra) {
        const std::string out = tree_.path("scroll/" + name + ".png");
        const ProgramRun run = this->run(QStringList{q(out), QStringLiteral("--state"), QStringLiteral("settings"),
                                                     QStringLiteral("--language"), QStringLiteral("en")} +
                                         extra);
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        return QImage(q(out));
    };
    const QImage top = render("top", {}),
                 zero = render("zero", {QStringLiteral("--settings-scroll"), QStringLiteral("0")});
    const QImage bottom = render("bottom", {QStringLiteral("--settings-scroll"), QStringLiteral("1")});
    const QImage indexed = render("db", {QStringLiteral("--db"), q(db_)});
    // Leaving the option out must mean the same as 0, the top of the form. Comparing whole images
    // also requires two separate runs to draw the same pixels.
    EXPECT_EQ(top, zero);
    EXPECT_NE(top, bottom);
    EXPECT_NE(top, indexed) << "the index's count and scan date are shown";
    EXPECT_EQ(bottom.size(), QSize(1080, 1200));
}

TEST_F(SnapshotRunTest, AQueryThatParsesToNothingShowsTheRecentList) {
    const std::string out = tree_.path("blank.png");
    // A query of three spaces is not a usage error: the run must end with code 0 and leave a
    // picture.
    const ProgramRun run =
        this->run({q(out), QStringLiteral("--db"), q(db_), QStringLiteral("--query"), QStringLiteral("   ")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(out));
}

// A file system of `sizeBytes` mounted over a folder while it lives; mounted() is false where mounting
// is not allowed.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, size_t sizeBytes) : folder_(folder) {
        const std::string options = "size=" + std::to_string(sizeBytes);
        // Mounting needs privileges that ordinary test runs lack, so a refusal is remembered
        // instead of failing. The folder then stays an ordinary one, and the destructor must not
        // unmount anything.
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree at once, even if something still has a file
        // open there. The object is local to the test body, so this happens before the fixture's
        // folder tree is destroyed.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time when it is destroyed.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

// A disk with some room, less than the picture needs: the write stops part way, and the reason is the
// disk's, not an unknown error.
TEST_F(SnapshotRunTest, ANearlyFullDiskIsReportedByItsReason) {
    const std::string folder = tree_.mkdir("small");
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN)";
    // Written after mounting, so it lands on the small disk: 56 of the 64 KiB are taken and at
    // most 8 KiB remain for the picture. Some room is left on purpose, so that the failure can
    // come while writing and not already when the file is created.
    tree_.write("small/filler", std::string(56 * 1024, 'x'));
    const std::string out = folder + "/panel.png";
    const ProgramRun run = this->run({q(out), QStringLiteral("--db"), q(db_)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Nuvra snapshot: Cannot write " + out + ": No space left on device\n");
    // Lists the whole folder instead of looking for panel.png alone, so a partial file under a
    // temporary name would be found too.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{folder + "/filler"}) << "nothing is left half written";
}

}  // namespace
}  // namespace nuvra::app
