#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>

#include "TempTree.h"
#include "index/VornFlag.h"
#include "system/IconProvider.h"
#include "EventLoopWait.h"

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
    auto completion = [&](const QIcon& icon) {
        ++calls;
        delivered = icon;
    };
    const QIcon first = icons.icon("term.desktop", launcher, 0, appKind, completion);
    icons.icon("term.desktop", launcher, 0, appKind, completion);
    EXPECT_FALSE(first.isNull());  // the type icon stands in meanwhile
    EXPECT_EQ(icons.pendingCount(), 1);
    ASSERT_TRUE(waitFor([&] { return icons.pendingCount() == 0; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(delivered.isNull());
    const QIcon cached = icons.icon("term.desktop", launcher, 0, appKind, [&](const QIcon&) { ++calls; });
    EXPECT_EQ(icons.pendingCount(), 0);
    EXPECT_EQ(cached.cacheKey(), delivered.cacheKey());

    // A folder without a role of its own keeps the folder icon and is remembered as having none.
    const std::string plain = tree.mkdir("plain");
    icons.icon("plain", plain, VornFlag::dir, 1, [&](const QIcon&) { ++calls; });
    ASSERT_TRUE(waitFor([&] { return icons.pendingCount() == 0; }));
    EXPECT_EQ(calls, 2);
    icons.icon("plain", plain, VornFlag::dir, 1, nullptr);
    EXPECT_EQ(icons.pendingCount(), 0);
}

}  // namespace
}  // namespace nuvra::app
