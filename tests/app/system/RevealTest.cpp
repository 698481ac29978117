/*
 * Checks both ways Reveal::show can bring a file into view. With a recorder owning the file
 * manager's bus name, the test inspects the method call that arrives; with nobody owning it, a
 * fake xdg-open on the PATH logs what it is asked to open. Both outcomes arrive asynchronously, so
 * the tests wait for them.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EventLoopWait.h"
#include "SessionBus.h"
#include "TempTree.h"
#include "system/DBusRecorder.h"
#include "system/Reveal.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

const QString fileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString fileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

// A file that does not exist yet reads as empty, which lets a test poll the log until something
// has been written.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(RevealTest, TheFileManagerReceivesTheNamesBytesAsTheyAre) {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    test::DBusRecorder recorder(QString::fromStdString(bus->address()), fileManager, fileManagerPath);
    ASSERT_TRUE(recorder.registered());
    int fallbacks = 0;
    // Invalid UTF-8, a newline, a space and a percent sign: each must reach the file manager as its
    // own escaped byte.
    Reveal::show(
        "/tmp/d\xff"
        "ir/a\nb c%.txt",
        [&] { ++fallbacks; });
    ASSERT_TRUE(waitFor([&] { return !recorder.calls.empty(); }));
    const test::DBusRecorder::Call& call = recorder.calls.front();
    EXPECT_EQ(call.interface, fileManager);
    EXPECT_EQ(call.member, QStringLiteral("ShowItems"));
    ASSERT_EQ(call.arguments.size(), 2);
    // Byte ff becomes %FF, the newline %0A, the space %20 and the percent sign %25, while the
    // slashes stay.
    EXPECT_EQ(call.arguments[0].toStringList(), QStringList{QStringLiteral("file:///tmp/d%FFir/a%0Ab%20c%25.txt")});
    EXPECT_EQ(call.arguments[1].toString(), QString());
    // A fallback could still come after the call was recorded, so it gets time to show up before
    // the count is checked.
    nuvra::test::settle(100);
    EXPECT_EQ(fallbacks, 0);
}

TEST(RevealTest, WithoutAFileManagerTheParentFolderOpens) {
    if (!nuvra::test::SessionBus::shared()) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    nuvra::test::TempTree tree;
    const std::string log = tree.path("opened.log");
    // Stands in for the real tool and appends each argument as a line of its own, so an extra
    // argument would show in the log.
    const std::string tool =
        tree.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    ::setenv("PATH", (tree.path("bin") + ":" + std::getenv("PATH")).c_str(), 1);
    const std::string file = tree.write("docs/a\nb.txt", "x");
    Reveal::show(file);
    ASSERT_TRUE(waitFor([&] { return !slurp(log).empty(); }));
    EXPECT_EQ(slurp(log), "file://" + tree.path("docs") + "\n");
}

}  // namespace
}  // namespace nuvra::app
