#pragma once

#include <memory>

#include "bus/BusObject.h"
#include "bus/ResultEntries.h"

namespace nuvra {
class SerialQueue;
}

namespace nuvra::app {

class BusSearch;

// KRunner's D-Bus runner (org.kde.krunner1) at /com/brindle/Nuvra/Runner: the best few results of the
// query, each with the panel's actions on it.
class KRunnerRunner final : public BusObject {
public:
    explicit KRunnerRunner(const BusHost& host);
    ~KRunnerRunner() override;

    static constexpr const char* path = "/com/brindle/Nuvra/Runner";
    static constexpr const char* interface = "org.kde.krunner1";
    static constexpr int resultCount = 10;
    // KRunner's match types (Plasma::QueryMatch::Type): the results of a name search are possible
    // matches, which KRunner orders by relevance among those of other runners.
    static constexpr int possibleMatch = 30;

protected:
    QString interfaceXml() const override;
    QString interfaceName() const override { return QString::fromLatin1(interface); }
    bool handleCall(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    EntryIds ids_;
    std::unique_ptr<BusSearch> search_;
    std::unique_ptr<SerialQueue> queue_;  // declared last: destroyed first
};

// KRunner's relevance, 0 to 1, of the result at `row` of `count` shown: the order of our result kept,
// the best one near the top of the range.
double krunnerRelevance(int row, int count);

}  // namespace nuvra::app
