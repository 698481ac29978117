#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotError.h"
#include "system/DesktopSetup.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool snapshot = false;
    for (const std::string& argument : arguments) snapshot = snapshot || argument == "--snapshot";

    if (snapshot) {
        // Snapshots need no display, whatever the session offers.
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    std::fprintf(stderr,
                 "nuvra: the search panel application is not built yet; use nuvra --snapshot OUT.png "
                 "[--state results|recent|empty|indexing|toast] [--query Q] [--filter F] [--sort S] [--select N] "
                 "[--appearance light|dark] [--db FILE] [--language zh|en]\n");
    return 2;
}
