#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "SessionBus.h"
#include "system/DesktopSetup.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app::test {
namespace {
std::unique_ptr<Xvfb> server;
}  // namespace
Xvfb* xserver() { return server && server->running() ? server.get() : nullptr; }
}  // namespace nuvra::app::test

// Qt's xcb platform asks the session bus for the desktop's theme and tray; with no bus (CI) libdbus keeps
// one 1 KiB buffer of the failed connection for the life of the process. Read by LeakSanitizer only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// Each test process gets its own X server, and its QApplication connects to it; listing the tests
// (which ctest does at build time) starts none. Without Xvfb the tests skip on the offscreen platform.
// It also gets a session bus of its own, started before Qt first asks for one (Qt keeps the first
// connection it made, even a failed one), where tests stand in for the desktop's services.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    using nuvra::app::test::server;
    if (!listing) {
        server = std::make_unique<nuvra::app::test::Xvfb>();
        nuvra::test::SessionBus::shared();
    }
    unsetenv("WAYLAND_DISPLAY");
    if (server && server->running()) {
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        nuvra::app::prepareDesktop(/*snapshot=*/true);
        result = RUN_ALL_TESTS();
    }
    server.reset();
    return result;
}
