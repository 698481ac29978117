#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "SessionBus.h"
#include "system/DesktopSetup.h"

// libdbus keeps a small buffer per connection for the life of the process. Read by LeakSanitizer only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// One QApplication per test process, on the offscreen platform and with reduced motion unless the
// environment chose otherwise. (Set here rather than through ctest: a list in the ENVIRONMENT property of
// discovered tests loses everything after its first entry.)
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Stand-ins for the desktop's services live on a bus of the process's own; listing the tests
    // (which ctest does at build time) starts none.
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (!listing) nuvra::test::SessionBus::shared();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("NUVRA_REDUCED_MOTION")) qputenv("NUVRA_REDUCED_MOTION", "1");
    QApplication application(argc, argv);
    nuvra::app::prepareDesktop(/*snapshot=*/true);
    return RUN_ALL_TESTS();
}
