#include <gtest/gtest.h>

#include <QApplication>

#include "system/DesktopSetup.h"

// One QApplication per test process, on the offscreen platform unless the environment chose another.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    nuvra::app::prepareDesktop(/*snapshot=*/true);
    return RUN_ALL_TESTS();
}
