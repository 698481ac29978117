#include <gtest/gtest.h>

#include <QApplication>

#include "system/DesktopSetup.h"

// One QApplication per test process, on the offscreen platform and with reduced motion unless the
// environment chose otherwise. (Set here rather than through ctest: a list in the ENVIRONMENT property of
// discovered tests loses everything after its first entry.)
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("NUVRA_REDUCED_MOTION")) qputenv("NUVRA_REDUCED_MOTION", "1");
    QApplication application(argc, argv);
    nuvra::app::prepareDesktop(/*snapshot=*/true);
    return RUN_ALL_TESTS();
}
