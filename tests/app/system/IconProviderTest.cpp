/*
 * Checks how a name, its flags and its kind become a type key, and how icons reach the caller.
 * Calling icon() returns something to draw at once; when the file may have an icon of its own, a
 * load stays pending and the completion delivers the result later. The cache tests therefore wait
 * until pendingCount() is back to zero before they look at what arrived. The last two tests call
 * loadOwnIcon() directly, so the file checks and the decoded size show without the cache or the
 * event loop in between.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "index/VornFlag.h"
#include "system/IconProvider.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

constexpr uint8_t appKind = static_cast<uint8_t>(Kind::app);

TEST(IconProviderTest, TypeKeysFollowKindThenFlagsThenExtension) {
    struct Case {
        std::string name;
        uint8_t flags, kind;
        const char* key;
    };
    // Each row settles one precedence. Kind wins over the extension, so Editor.desktop is not
    // "desktop"; the package flag wins over the folder flag it comes with; only the last extension
    // counts, in lower case; a leading dot starts no extension. The fixed keys begin with a slash,
    // which no file name can contain, so an extension can never collide with them.
    const Case cases[] = {
        {.name = "Editor.desktop", .flags = 0, .kind = appKind, .key = "/application"},
        {.name = "Bundle.pkg", .flags = VornFlag::dir | VornFlag::package, .kind = 0, .key = "/package"},
        {.name = "src", .flags = VornFlag::dir, .kind = 1, .key = "/folder"},
        {.name = "Photo.JPG", .flags = 0, .kind = 4, .key = "jpg"},
        {.name = "archive.tar.gz", .flags = 0, .kind = 8, .key = "gz"},
        {.name = ".bashrc", .flags = 0, .kind = 0, .key = ""},
        {.name = "Makefile", .flags = 0, .kind = 0, .key = ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconProvider::typeKey(c.name, c.flags, c.kind).toStdString(), c.key) << c.name;
}

TEST(IconProviderTest, EveryTypeGetsAnIconFromTheThemeOrTheDrawnFallback) {
    IconProvider icons;
    for (const char* name : {"a.pdf", "b.png", "c.unknown-extension", "noextension", "d.tar.gz"})
        EXPECT_FALSE(icons.icon(name, std::string("/x/") + name, 0, 0, nullptr).isNull()) << name;
    EXPECT_EQ(icons.pendingCount(), 0);  // plain files have no icons of their own
}

TEST(IconProviderTest, OwnIconsLoadOnceForSimultaneousRequestsAndAreCached) {
    test::TempTree tree;
    const std::string launcher = tree.write(
        "apps/term.desktop", "[Desktop Entry]\nType=Application\nName=Term\nIcon=utilities-terminal\nExec=true\n");
    IconProvider icons;
    int calls = 0;
    QIcon delivered;
    // Captures locals by reference, so the wait below has to see the load finish before this
    // test's scope ends.
    auto completion = [&](const QIcon& icon) {
        ++calls;
        delivered = icon;
    };
    const QIcon first = icons.icon("term.desktop", launcher, 0, appKind, completion);
    // The second request arrives while the first is still loading. It joins that load, so one is
    // pending, yet both completions run and the count reaches 2.
    icons.icon("term.desktop", launcher, 0, appKind, completion);
    EXPECT_FALSE(first.isNull());  // the type icon stands in meanwhile
    EXPECT_EQ(icons.pendingCount(), 1);
    ASSERT_TRUE(waitFor([&] { return icons.pendingCount() == 0; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(delivered.isNull());
    const QIcon cached = icons.icon("term.desktop", launcher, 0, appKind, [&](const QIcon&) { ++calls; });
    EXPECT_EQ(icons.pendingCount(), 0);
    // Copies of a QIcon share their cache key, so equal keys mean the delivered icon itself came
    // back and not a second load of the same file.
    EXPECT_EQ(cached.cacheKey(), delivered.cacheKey());

    // A folder without a role of its own keeps the folder icon and is remembered as having none.
    const std::string plain = tree.mkdir("plain");
    icons.icon("plain", plain, VornFlag::dir, 1, [&](const QIcon&) { ++calls; });
    ASSERT_TRUE(waitFor([&] { return icons.pendingCount() == 0; }));
    // Still 2: neither the cached answer nor the folder without an icon ran its completion.
    EXPECT_EQ(calls, 2);
    icons.icon("plain", plain, VornFlag::dir, 1, nullptr);
    EXPECT_EQ(icons.pendingCount(), 0);
}

// Runs a load on a thread of its own and gives it two seconds. A load stuck opening a FIFO is freed by
// opening the FIFO's other end, so the test reports it instead of hanging.
std::optional<IconProvider::Loaded> loadWithin2s(const std::string& launcher, const std::string& fifo) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto loaded = std::make_shared<IconProvider::Loaded>();
    // The thread gets its own copy of the path and shares the flag and the result through the
    // pointers. The result is stored before the flag is set, so whoever sees the flag true also
    // sees a complete result.
    std::thread load([=] {
        *loaded = IconProvider::loadOwnIcon(QString::fromStdString(launcher), 0, appKind, QString());
        *done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!*done && clock.elapsed() < 2000) QThread::msleep(5);
    // Taken before the loop below, which ends only once the load is done; read any later, it would
    // be true for a stuck load too.
    const bool inTime = *done;
    while (!*done) {
        // A non-blocking open for writing fails at once while nobody is opening the FIFO for
        // reading, so this thread cannot get stuck as well. When it succeeds the reader wakes, and
        // the close gives it end of file. It is repeated because the load may not have reached its
        // open yet.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        QThread::msleep(5);
    }
    load.join();
    if (!inTime) return std::nullopt;
    return *loaded;
}

TEST(IconProviderTest, ALauncherOrIconThatIsNoRegularFileIsNeverOpened) {
    test::TempTree tree;
    const std::string fifo = tree.path("icon.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    tree.symlink("icon-link.png", fifo);
    tree.mkdir("apps");
    ASSERT_EQ(::mkfifo(tree.path("apps/pipe.desktop").c_str(), 0644), 0);
    auto entry = [&](const std::string& icon) { return "[Desktop Entry]\nType=Application\nIcon=" + icon + "\n"; };
    struct Case {
        std::string launcher;
        std::string fifo;  // what a stuck load waits on
    };
    // The FIFO is reached in three ways: named by Icon=, behind a link that looks like a PNG, and
    // as the launcher itself. In the last case the path to release is the launcher's own.
    const Case cases[] = {
        {.launcher = tree.write("apps/fifo-icon.desktop", entry(fifo)), .fifo = fifo},
        {.launcher = tree.write("apps/linked-icon.desktop", entry(tree.path("icon-link.png"))), .fifo = fifo},
        {.launcher = tree.path("apps/pipe.desktop"), .fifo = tree.path("apps/pipe.desktop")},
    };
    for (const Case& c : cases) {
        const std::optional<IconProvider::Loaded> loaded = loadWithin2s(c.launcher, c.fifo);
        // Has to be an ASSERT, because the lines below dereference the result.
        ASSERT_TRUE(loaded) << c.launcher << " blocked the load";
        EXPECT_TRUE(loaded->image.isNull()) << c.launcher;
        EXPECT_TRUE(loaded->themeName.isEmpty()) << c.launcher;
    }
}

// Decoded to fit the 64-pixel square of an icon, keeping the picture's proportions.
TEST(IconProviderTest, ALaunchersIconFileIsDecodedAtRowSize) {
    test::TempTree tree;
    // QImage::save creates no folders, so this one must exist before the PNG rows are drawn.
    tree.mkdir("icons");
    struct Case {
        QSize drawn;
        const char* format;
        QSize loaded;
    };
    // The longer side becomes 64 and the other follows: 30x90 is scaled by 64/90, giving 21.3 and
    // so 21 wide. The 16x16 SVG shows that a vector picture is also enlarged to fill the square.
    const Case cases[] = {
        {.drawn = {128, 128}, .format = "png", .loaded = {64, 64}},
        {.drawn = {128, 64}, .format = "png", .loaded = {64, 32}},
        {.drawn = {30, 90}, .format = "png", .loaded = {21, 64}},
        {.drawn = {16, 16}, .format = "svg", .loaded = {64, 64}},
        {.drawn = {200, 100}, .format = "svg", .loaded = {64, 32}},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.drawn.width()) + "x" + std::to_string(c.drawn.height());
        const std::string icon = tree.path("icons/" + name + "." + c.format);
        if (std::string_view(c.format) == "svg") {
            const std::string w = std::to_string(c.drawn.width()), h = std::to_string(c.drawn.height());
            tree.write("icons/" + name + ".svg", "<svg xmlns='http://www.w3.org/2000/svg' width='" + w + "' height='" +
                                                     h + "'><rect width='" + w + "' height='" + h +
                                                     "' fill='#ff0000'/></svg>");
        } else {
            QImage drawn(c.drawn, QImage::Format_ARGB32);
            drawn.fill(Qt::red);
            ASSERT_TRUE(drawn.save(QString::fromStdString(icon), c.format));
        }
        const std::string launcher =
            tree.write("apps/" + name + ".desktop", "[Desktop Entry]\nName=App\nIcon=" + icon + "\n");
        const IconProvider::Loaded loaded =
            IconProvider::loadOwnIcon(QString::fromStdString(launcher), 0, appKind, QString());
        EXPECT_EQ(loaded.image.size(), c.loaded) << icon;
        // The size alone would also match a blank image; a red centre shows the picture was really
        // decoded.
        EXPECT_EQ(loaded.image.pixelColor(loaded.image.width() / 2, loaded.image.height() / 2), QColor(Qt::red))
            << icon;
    }
}

}  // namespace
}  // namespace nuvra::app
