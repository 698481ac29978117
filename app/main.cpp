#include <QApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "panel/DeveloperPanel.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotError.h"
#include "system/DesktopSetup.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// Without XDG_RUNTIME_DIR (a CI job, a cron job) Qt uses a folder of its own and says so on every start;
// a snapshot's standard error carries its own line only.
void snapshotMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (defaultHandler != nullptr) defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool snapshot = false;
    for (const std::string& argument : arguments) snapshot = snapshot || argument == "--snapshot";

    if (snapshot) {
        // Snapshots need no display, whatever the session offers.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        defaultHandler = qInstallMessageHandler(snapshotMessages);
        QApplication application(argc, argv);
        nuvra::app::prepareDesktop(/*snapshot=*/true);
        try {
            nuvra::app::Snapshot::run(arguments);
            return 0;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Nuvra snapshot: %s\n", error.what());
            return 1;
        }
    }
    if (arguments.size() == 3 && arguments[0] == "--panel" && arguments[1] == "--root") {
        QApplication application(argc, argv);
        nuvra::app::prepareDesktop(/*snapshot=*/false);
        return nuvra::app::runDeveloperPanel(arguments[2]);
    }
    std::fprintf(stderr,
                 "nuvra: the tray application is not built yet; use nuvra --panel --root DIR (the live panel on an "
                 "index of DIR kept in memory) or nuvra --snapshot OUT.png "
                 "[--state results|recent|empty|indexing|toast|welcome] [--query Q] [--filter F] [--sort S] "
                 "[--select N] [--appearance light|dark] [--db FILE] [--language zh|en]\n");
    return 2;
}
