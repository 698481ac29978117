/*
 * Runs the built program twice as a separate process, once for the waiting state and once granted
 * in dark appearance, and checks the picture it saves. Each run must exit with 0, write a readable
 * image 840 pixels wide and print one line giving the path and size. The heights of both runs are
 * kept and compared at the end.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

#include "TempTree.h"

namespace nuvra::app {
namespace {

// The welcome window rendered by the program itself, as a user of --snapshot would.
TEST(WelcomeSnapshotTest, TheWelcomeStateRendersTheWindowAtTwiceItsWidth) {
    test::TempTree tree;
    struct Case {
        QStringList extra;
        const char* file;
    };
    const Case cases[] = {
        {.extra = {}, .file = "waiting.png"},
        {.extra = {QStringLiteral("--granted"), QStringLiteral("--appearance"), QStringLiteral("dark")},
         .file = "granted.png"},
    };
    int heights[2] = {};
    // The order of the cases matters: index 0 is waiting and index 1 granted in the height
    // comparison after the loop.
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        const QString output = QString::fromStdString(tree.path(std::string("shots/") + c.file));
        QProcess nuvra;
        nuvra.start(QStringLiteral(NUVRA_APP_PATH),
                    QStringList{QStringLiteral("--snapshot"), output, QStringLiteral("--state"),
                                QStringLiteral("welcome"), QStringLiteral("--language"), QStringLiteral("en")} +
                        c.extra);
        // Fatal on a timeout, because exit code, output and image mean nothing until the process
        // has ended.
        ASSERT_TRUE(nuvra.waitForFinished(60000));
        EXPECT_EQ(nuvra.exitCode(), 0) << nuvra.readAllStandardError().toStdString();
        const QImage image(output);
        ASSERT_FALSE(image.isNull()) << c.file;
        EXPECT_EQ(image.width(), 840);
        const QString line = QString::fromUtf8(nuvra.readAllStandardOutput()).trimmed();
        // The printed height must match the file's: an image 1000 pixels high gives "snapshot:
        // <path> 840x1000".
        EXPECT_EQ(line, QStringLiteral("snapshot: %1 840x%2").arg(output).arg(image.height()));
        heights[i] = image.height();
    }
    // Granted, the window has no command to show and is shorter.
    EXPECT_LT(heights[1], heights[0]);
}

}  // namespace
}  // namespace nuvra::app
