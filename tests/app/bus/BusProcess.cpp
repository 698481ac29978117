/*
 * Runs the real application and command line as child processes in a throwaway home and reads back
 * what they did. The home supplies folders, a recording opener and an environment that points at
 * them; the process helpers start their children with that environment. Results come back through
 * files, pipes and the bus, and waits poll with the event loop running. The home has to outlive
 * the processes started in it, as their files lie below it.
 */
#include "BusProcess.h"

#include <sys/stat.h>

#include <QDBusConnectionInterface>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EventLoopWait.h"
#include "SessionBus.h"

namespace nuvra::test {

namespace {

// A file that does not exist yet reads as empty, so callers can poll for it before a process has
// written anything.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

BusHome::BusHome() {
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "bin"}) dir.mkdir(folder);
    ::chmod(dir.path("runtime").c_str(), 0700);
    // Appends one line per argument, so later openings add to earlier ones and a test sees them
    // all.
    const std::string opener = dir.write(
        "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + dir.path("opened") + "'\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    dir.write("lsan.supp", "leak:libdbus-1.so\n");
}

std::string BusHome::opened() const { return contents(dir.path("opened")); }

void BusHome::finishedOnboarding() const {
    dir.write("config/nuvra/nuvra.conf", "[General]\ndidFinishOnboarding=true\n");
}

QProcessEnvironment BusHome::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    auto path = [&](const char* relative) { return QString::fromStdString(dir.path(relative)); };
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_CACHE_HOME", path("cache"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("PATH", path("bin") + ":" + env.value("PATH"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("NUVRA_REDUCED_MOTION", "1");
    env.insert("LANG", "C.UTF-8");
    // These would override LANG, and with it the language a test sets through adjust.
    env.remove("LANGUAGE");
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.insert("LSAN_OPTIONS", "suppressions=" + path("lsan.supp"));
    if (SessionBus* bus = SessionBus::shared(); bus && bus->running())
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus->address()));
    return env;
}

CliOutcome runCli(const BusHome& home, const QStringList& arguments,
                  const std::function<void(QProcessEnvironment&)>& adjust) {
    QProcess process;
    QProcessEnvironment env = home.environment();
    // Runs last, so a test can replace or remove what the home has set.
    if (adjust) adjust(env);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(NUVRA_CLI_PATH), arguments);
    CliOutcome outcome;
    // On a timeout the outcome keeps its status of -1, the same as after a crash; real exit codes
    // are 0 or more.
    if (!process.waitForFinished(30000)) return outcome;
    outcome.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    return outcome;
}

AppProcess::AppProcess(const BusHome& home, const QStringList& arguments) {
    // The object's address keeps the logs of two processes in one home apart.
    log_ = home.dir.path("app-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".log");
    process_.setProcessEnvironment(home.environment());
    process_.setStandardErrorFile(QString::fromStdString(log_));
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral(NUVRA_APP_PATH), arguments);
}

AppProcess::~AppProcess() { stop(); }

void AppProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // Asks politely first, so the application can shut down in order, and kills it only after ten
    // seconds.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::string AppProcess::log() const { return contents(log_); }

bool AppProcess::logged(const std::string& text, int timeoutMs) const {
    // Searches the whole log each time, so a line written before the call counts as well.
    return waitFor([&] { return log().find(text) != std::string::npos; }, timeoutMs);
}

bool AppProcess::onBus(int timeoutMs) const {
    return waitFor(
        [] { return QDBusConnection::sessionBus().interface()->isServiceRegistered("com.brindle.Nuvra").value(); },
        timeoutMs);
}

QDBusMessage callService(const QString& path, const QString& interface, const QString& member,
                         const QVariantList& arguments, int timeoutMs) {
    QDBusMessage call = QDBusMessage::createMethodCall("com.brindle.Nuvra", path, interface, member);
    call.setArguments(arguments);
    // A timeout or a missing service comes back as an error message, so callers check the reply's
    // type.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
}

}  // namespace nuvra::test
