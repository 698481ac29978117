#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <string>

#include "TempTree.h"

namespace nuvra::test {

// A user's home for the real `nuvra` and `nuvra-cli` on the test process's private session bus: HOME and
// the XDG folders below a temporary folder, a small tree in the home to index, and a stand-in `xdg-open`
// on PATH that records what would have been opened.
class BusHome {
public:
    TempTree dir;

    BusHome();
    std::string tree(const std::string& relative = {}) const { return dir.path("home/tree/" + relative); }
    std::string opened() const;  // what the stand-in xdg-open received, one argument a line
    void finishedOnboarding() const;
    QProcessEnvironment environment() const;
};

struct CliOutcome {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs nuvra-cli with `arguments` in `home`'s environment (changed by `adjust` when given).
CliOutcome runCli(const BusHome& home, const QStringList& arguments,
                  const std::function<void(QProcessEnvironment&)>& adjust = {});

// One `nuvra` process; its standard error (the log) goes to a file.
class AppProcess {
public:
    AppProcess(const BusHome& home, const QStringList& arguments);
    ~AppProcess();
    std::string log() const;
    bool logged(const std::string& text, int timeoutMs = 10000) const;
    // Whether the process owns the service's name on the bus, waiting for it up to `timeoutMs`.
    bool onBus(int timeoutMs = 10000) const;
    void stop();

private:
    QProcess process_;
    std::string log_;
};

// A blocking call of the service from the test process (another process than the application).
QDBusMessage callService(const QString& path, const QString& interface, const QString& member,
                         const QVariantList& arguments = {}, int timeoutMs = 10000);

}  // namespace nuvra::test
