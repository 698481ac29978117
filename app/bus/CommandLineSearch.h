#pragma once

#include <memory>

#include "bus/BusObject.h"

namespace nuvra::app {

class BusSearch;

// com.brindle.Nuvra.Search1 at /com/brindle/Nuvra: `nuvra-cli search` answered from the live index.
//
//   Search(ay index, ay query, a{sv} options, h listing) -> (x total, d elapsedMs, b cutShort)
//
// `index` is the file the command line would load; another file than the application's is refused
// (com.brindle.Nuvra.Error.OtherIndex) and the command line loads it itself. `query` is its text, as
// bytes: a query may hold a name's bytes that are no UTF-8. Options: sort (s: relevance, name,
// modified, size), ascending (b), kind (y, a kind code), pinyin (b), limit (x, negative: all), count
// (b), print0 (b), long (b), chinese (b), device and inode (t, the index file's as the caller sees it). The listing the
// command line would print is written from offset 0 into `listing`, which must be a regular file (a memory file):
// writing never waits for a reader. Errors: NotReady (no index yet, or before the welcome is finished), Cancelled (a
// newer call came), Refused (the query), AccessDenied (a caller of another user), InvalidArgs, WriteFailed.
class CommandLineSearch final : public BusObject {
public:
    explicit CommandLineSearch(const BusHost& host);
    ~CommandLineSearch() override;

    static constexpr const char* path = "/com/brindle/Nuvra";
    static constexpr const char* interface = "com.brindle.Nuvra.Search1";

protected:
    QString interfaceXml() const override;
    QString interfaceName() const override { return QString::fromLatin1(interface); }
    bool handleCall(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    std::unique_ptr<BusSearch> search_;
};

}  // namespace nuvra::app
