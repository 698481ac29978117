#pragma once

#include <QDBusConnection>
#include <memory>

#include "bus/BusHost.h"

namespace nuvra::app {

class CommandLineSearch;
class KRunnerRunner;
class ShellSearchProvider;

// The running application on the session bus, under the name com.brindle.Nuvra: the desktop's
// search (GNOME Shell's search provider, KRunner's runner) and `nuvra-cli search` ask its live index.
// Each face is a thin adapter over its own search session; none runs on the GUI thread.
class BusService {
public:
    static constexpr const char* serviceName = "com.brindle.Nuvra";

    explicit BusService(BusHost host);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Registers the objects and then takes the name, so that a caller the bus started the application
    // for finds them; false (and a log line) without a session bus or when another process holds the name.
    bool start(QDBusConnection connection = QDBusConnection::sessionBus());
    void setAnswering(bool answering);

private:
    BusHost host_;
    std::optional<QDBusConnection> connection_;
    std::unique_ptr<CommandLineSearch> commandLine_;
    std::unique_ptr<ShellSearchProvider> provider_;
    std::unique_ptr<KRunnerRunner> runner_;
};

}  // namespace nuvra::app
