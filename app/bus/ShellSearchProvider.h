#pragma once

#include <memory>

#include "bus/BusObject.h"
#include "bus/ResultEntries.h"

namespace nuvra {
class SerialQueue;
}

namespace nuvra::app {

class BusSearch;

// GNOME Shell's search provider (org.gnome.Shell.SearchProvider2) at /com/brindle/Nuvra/SearchProvider.
// The overview shows a handful of results per provider: the best few come back, never the whole
// result, and the search sorts only that head.
class ShellSearchProvider final : public BusObject {
public:
    explicit ShellSearchProvider(const BusHost& host);
    ~ShellSearchProvider() override;

    static constexpr const char* path = "/com/brindle/Nuvra/SearchProvider";
    static constexpr const char* interface = "org.gnome.Shell.SearchProvider2";
    // The overview lists at most five results of a provider; a few more let it fill its grid.
    static constexpr int resultCount = 10;

protected:
    QString interfaceXml() const override;
    QString interfaceName() const override { return QString::fromLatin1(interface); }
    bool handleCall(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void resultSet(const QDBusMessage& message, const QDBusConnection& connection, const QStringList& terms);

    EntryIds ids_;
    std::unique_ptr<BusSearch> search_;
    // Looks entries up for metas and activation, off the GUI thread. Declared last: destroyed first.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace nuvra::app
