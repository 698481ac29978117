/*
 * Puts three objects on one bus connection, takes the service name, and undoes both on
 * destruction. The objects share host_, whose answering flag setAnswering flips and they read
 * while handling calls.
 */
#include "bus/BusService.h"

#include <QDBusConnectionInterface>

#include "bus/CommandLineSearch.h"
#include "bus/KRunnerRunner.h"
#include "bus/ShellSearchProvider.h"
#include "system/AppLog.h"

namespace nuvra::app {

// The objects are built from the member, as the parameter has been moved from. They keep a
// reference to host_, which is declared before them and so outlives them.
BusService::BusService(BusHost host)
    : host_(std::move(host)),
      commandLine_(std::make_unique<CommandLineSearch>(host_)),
      provider_(std::make_unique<ShellSearchProvider>(host_)),
      runner_(std::make_unique<KRunnerRunner>(host_)) {}

BusService::~BusService() {
    // Set only once all three objects are registered. The name is given up before the objects go.
    if (connection_) {
        connection_->unregisterService(QString::fromLatin1(serviceName));
        for (const char* path : {CommandLineSearch::path, ShellSearchProvider::path, KRunnerRunner::path})
            connection_->unregisterObject(QString::fromLatin1(path));
    }
}

void BusService::setAnswering(bool answering) { host_.answering->store(answering); }

bool BusService::start(QDBusConnection connection) {
    if (!connection.isConnected()) {
        AppLog::note("no session bus: the desktop's search and nuvra-cli cannot ask the running index");
        return false;
    }
    const std::pair<const char*, BusObject*> objects[] = {{CommandLineSearch::path, commandLine_.get()},
                                                          {ShellSearchProvider::path, provider_.get()},
                                                          {KRunnerRunner::path, runner_.get()}};
    for (const auto& [path, object] : objects) {
        if (!connection.registerVirtualObject(QString::fromLatin1(path), object)) {
            AppLog::note(std::string("cannot register ") + path + " on the session bus");
            return false;
        }
    }
    // Kept before the name is asked for, so the destructor also unregisters the objects when the
    // name was taken.
    connection_ = connection;
    if (!connection.registerService(QString::fromLatin1(serviceName))) {
        AppLog::note(std::string("the session bus name ") + serviceName + " is taken by another process");
        return false;
    }
    return true;
}

}  // namespace nuvra::app
