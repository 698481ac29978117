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

#include "panel/DeveloperPanel.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/SettingsFile.h"
#include "shell/SingleInstance.h"
#include "snapshot/Snapshot.h"
#include "snapshot/SnapshotError.h"
#include "system/DesktopSetup.h"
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
    "usage: nuvra [--show] [--root DIR --db FILE]\n"
    "       nuvra --snapshot OUT.png [--state results|recent|empty|indexing|toast|welcome] [--granted] [--query Q]\n"
    "             [--filter F] [--sort S] [--select N] [--appearance light|dark] [--db FILE] [--language zh|en]\n"
    "       nuvra --panel --root DIR | --panel --db FILE\n"
    "With no options nuvra starts in the tray (or shows the running one's panel); --show also opens the panel.\n"
    "--root and --db index one folder into FILE instead of the whole disk into the application's index file.\n"
    "--panel runs the search panel alone on a folder indexed in memory, or on a saved index kept live.\n";

// The application's own options; false on anything else.
bool parseApplication(const std::vector<std::string>& arguments, nuvra::app::AppDelegate::Options& options) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--show") {
            options.showAtStart = true;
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

// Set in the environment of a process this one starts in its own place, so that one never does it again:
// a file capability the kernel does not honour here (a nosuid mount, a user namespace) must not loop.
constexpr const char* relaunchedVariable = "NUVRA_RELAUNCHED";

// Replaces this process with a fresh start of the same program and arguments, once everything of the
// old one (hot key, socket, index, X connection) has been let go. Returns only when exec failed.
int startAgain(const std::vector<std::string>& commandLine) {
    std::vector<char*> argv;
    for (const std::string& argument : commandLine) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    setenv(relaunchedVariable, "1", 1);
    execv("/proc/self/exe", argv.data());
    std::perror("nuvra: could not start again");
    return 1;
}

int runApplication(int argc, char** argv, nuvra::app::AppDelegate::Options options, bool mayRelaunch, bool& relaunch) {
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
        if (mayRelaunch) {
            delegate.relaunch = [&relaunch] {
                relaunch = true;
                nuvra::app::AppDelegate::quit();
            };
        }
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        delegate.applicationWillTerminate();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt takes its own options out of argv; a fresh start gets the command line as it was.
    const std::vector<std::string> commandLine(argv, argv + argc);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool relaunched = std::getenv(relaunchedVariable) != nullptr;
    unsetenv(relaunchedVariable);  // programs the panel opens are not part of it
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
    bool relaunch = false;
    const int status = runApplication(argc, argv, std::move(options), /*mayRelaunch=*/!relaunched, relaunch);
    return relaunch ? startAgain(commandLine) : status;
}
