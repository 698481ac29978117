#include "AppSearch.h"

#include <sys/stat.h>

#include <cstdlib>

#include "BusConnection.h"
#include "settings/SettingsPreferences.h"

namespace nuvra::cli {

namespace {

constexpr BusCall searchCall{.destination = "com.brindle.Nuvra",
                             .path = "/com/brindle/Nuvra",
                             .interface = "com.brindle.Nuvra.Search1",
                             .member = "Search",
                             .signature = "ayaya{sv}h",
                             // Without a running application the bus answers at once; with activation it
                             // would start one, with its welcome window, for a command line search.
                             .noAutoStart = true};
// A search ends after its 3-second budget; writing a million paths takes a fraction of that. An
// application that has not answered by then is stuck, and the file answers instead.
constexpr std::chrono::milliseconds replyTimeout{10'000};

// Only a bus that already exists is used: libdbus's fallback, "autolaunch:", starts a bus of its own
// when DISPLAY is set, and a search must never leave a daemon behind.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    return "unix:path=" + socket;
}

std::string callBody(const AppSearchRequest& request) {
    BusWriter body;
    body.bytes(request.indexPath);
    body.bytes(request.text);
    const BusWriter::Array options = body.beginArray(8);
    const SearchOptions& search = request.options;
    const ListingFormat& format = request.format;
    body.option("sort", SettingsPreferences::sortKeyName(search.sort));
    body.option("ascending", 'b', search.ascending);
    body.option("pinyin", 'b', search.pinyin);
    body.option("limit", 'x', static_cast<uint64_t>(format.limit));
    body.option("count", 'b', request.count);
    body.option("print0", 'b', format.print0);
    body.option("long", 'b', format.longFormat);
    body.option("chinese", 'b', format.chinese);
    if (search.kind) body.option("kind", 'y', *search.kind);
    // The file's identity, so that the application recognises its own index under another name
    // without looking at a path of the caller's.
    struct stat info {};
    if (::stat(request.indexPath.c_str(), &info) == 0) {
        body.option("device", 't', info.st_dev);
        body.option("inode", 't', info.st_ino);
    }
    body.endArray(options);
    body.u32(0);  // the index of the one descriptor passed with the call
    return body.data();
}

}  // namespace

std::optional<AppSearchAnswer> searchThroughApp(const AppSearchRequest& request, int outputFd) {
    const std::string address = sessionBusAddress();
    if (address.empty()) return std::nullopt;
    const BusConnection::Deadline deadline = std::chrono::steady_clock::now() + replyTimeout;
    std::optional<BusConnection> connection = BusConnection::open(address, deadline);
    if (!connection) return std::nullopt;
    const uint32_t serial = connection->call(searchCall, callBody(request), outputFd);
    if (serial == 0) return std::nullopt;
    const std::optional<std::string> reply = connection->reply(serial, deadline);
    if (!reply) return std::nullopt;
    const std::optional<BusHeader> header = readBusHeader(*reply);
    if (!header || header->type != BusType::methodReturn || header->signature != "xdb") return std::nullopt;
    BusReader values(*reply, *header);
    const std::optional<uint64_t> total = values.u64();
    const std::optional<double> elapsedMs = values.f64();
    const std::optional<bool> cutShort = values.boolean();
    if (!total || !elapsedMs || !cutShort) return std::nullopt;
    return AppSearchAnswer{.total = static_cast<int64_t>(*total), .elapsedMs = *elapsedMs, .cutShort = *cutShort};
}

}  // namespace nuvra::cli
