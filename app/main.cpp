#include <unistd.h>

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ParallelLoop.h"
#include "panel/DeveloperPanel.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/SettingsFile.h"
#include "shell/SingleInstance.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotError.h"
#include "system/DesktopSetup.h"
#include "system/PrivilegeDrop.h"
#include "system/QuitSignals.h"

namespace {

QtMessageHandler defaultHandler = nullptr;

// Without XDG_RUNTIME_DIR (a CI job, a cron job) Qt uses a folder of its own and says so on every start;
// a snapshot's standard error carries its own line only.
void snapshotMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (defaultHandler != nullptr) defaultHandler(type, context, message);
}

constexpr const char* usage =
    "usage: nuvra [--show] [--bus-activated] [--root DIR --db FILE]\n"
    "       nuvra --snapshot OUT.png [--state results|recent|empty|indexing|toast|welcome] [--granted] [--query Q]\n"
    "             [--filter F] [--sort S] [--select N] [--appearance light|dark] [--db FILE] [--language zh|en]\n"
    "       nuvra --panel --root DIR | --panel --db FILE\n"
    "With no options nuvra starts in the tray (or shows the running one's panel); --show also opens the panel.\n"
    "--bus-activated: started by the session bus for the desktop's search; before the welcome is finished it\n"
    "shows nothing and answers nothing until the user starts nuvra.\n"
    "--root and --db index one folder into FILE instead of the whole disk into the application's index file.\n"
    "--panel runs the search panel alone on a folder indexed in memory, or on a saved index kept live.\n";

// The application's own options; false on anything else.
bool parseApplication(const std::vector<std::string>& arguments, nuvra::app::AppDelegate::Options& options) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--show") {
            options.showAtStart = true;
        } else if (argument == "--bus-activated") {
            options.busActivated = true;
        } else if ((argument == "--root" || argument == "--db") && i + 1 < arguments.size() &&
                   !arguments[i + 1].empty()) {
            (argument == "--root" ? options.indexRoot : options.indexPath) = arguments[++i];
        } else {
            return false;
        }
    }
    // A folder's index written over the application's own would be loaded as the whole disk's.
    return options.indexRoot.empty() == options.indexPath.empty();
}

// A Wayland client can neither place its window under the pointer nor grab keys, so on a Wayland
// session the application runs through XWayland unless the user chose a platform.
void chooseWindowSystem() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (wayland && wayland[0] != '\0' && (!chosen || chosen[0] == '\0')) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

int runApplication(int argc, char** argv, nuvra::app::AppDelegate::Options options) {
    // The common second start (a launcher clicked twice, `nuvra --show` bound to a key) ends here,
    // before Qt loads a window system, so the first instance's panel comes up that much sooner.
    if (nuvra::app::SingleInstance::sendShowEarly(nuvra::app::SingleInstance::defaultSocketPath())) {
        usleep(nuvra::app::SingleInstance::secondaryQuitDelayMs * 1000);
        return 0;
    }
    chooseWindowSystem();
    QApplication application(argc, argv);
    nuvra::app::SettingsFile settings;
    nuvra::SettingsPreferences::registerDefaults(settings);
    int status = 0;
    {
        nuvra::app::AppDelegate delegate(settings, std::move(options));
        delegate.beforeFirstWindow = [] { nuvra::app::prepareDesktop(/*snapshot=*/false); };
        nuvra::app::routeQuitSignals([] { nuvra::app::AppDelegate::quit(); });
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        delegate.applicationWillTerminate();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads the environment or loads a plugin it names.
    nuvra::app::PrivilegeDrop::dropUnneeded();
    // Before the index's load or scan, which run at a lower priority, start the first parallel loop.
    nuvra::startParallelLoop();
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
    if (arguments.size() == 3 && arguments[0] == "--panel" && (arguments[1] == "--root" || arguments[1] == "--db") &&
        !arguments[2].empty()) {
        const bool saved = arguments[1] == "--db";
        const std::optional<nuvra::IndexConfig> config =
            saved ? nuvra::app::developerIndexConfig(arguments[2]) : nuvra::app::developerFolderConfig(arguments[2]);
        if (!config) return 2;
        QApplication application(argc, argv);
        nuvra::app::prepareDesktop(/*snapshot=*/false);
        return nuvra::app::runDeveloperPanel(*config, saved ? arguments[2] : std::string());
    }
    nuvra::app::AppDelegate::Options options;
    if (!parseApplication(arguments, options)) {
        std::fputs(usage, stderr);
        return 2;
    }
    return runApplication(argc, argv, std::move(options));
}
