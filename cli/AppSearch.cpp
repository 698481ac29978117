#include "AppSearch.h"

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "BusConnection.h"
#include "Output.h"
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
// A bus agrees to a connection within a millisecond or two; a socket that has not by then is not a bus
// that will carry a search, and waiting for the reply's timeout would only delay the file's answer.
constexpr std::chrono::milliseconds handshakeTimeout{1'000};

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

// Copies what the application wrote into `fd` to standard output.
void copyListing(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::runtime_error("cannot read the application's answer");
    off_t offset = 0;
    while (offset < info.st_size) {
        const ssize_t sent = ::sendfile(STDOUT_FILENO, fd, &offset, static_cast<size_t>(info.st_size - offset));
        if (sent > 0) continue;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) break;
        throw std::runtime_error(std::string("cannot write to standard output: ") +
                                 std::strerror(sent < 0 ? errno : EIO));
    }
    // Standard output that sendfile cannot write to (a terminal opened with O_APPEND, for one).
    char buffer[1 << 16];
    while (offset < info.st_size) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) throw std::runtime_error("cannot read the application's answer");
        offset += got;
        std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
    }
}

}  // namespace

std::optional<AppSearchAnswer> searchThroughApp(const AppSearchRequest& request, int outputFd) {
    const std::string address = sessionBusAddress();
    if (address.empty()) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::optional<BusConnection> connection = BusConnection::open(address, now + handshakeTimeout);
    if (!connection) return std::nullopt;
    const uint32_t serial = connection->call(searchCall, callBody(request), outputFd);
    if (serial == 0) return std::nullopt;
    const std::optional<std::string> reply = connection->reply(serial, now + replyTimeout);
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

std::optional<int64_t> searchApplication(const SearchRequest& request) {
    AppSearchRequest ask{.indexPath = indexFile(request),
                         .text = request.text,
                         .options = request.options,
                         .format = listingFormat(request),
                         .count = request.count};
    if (!ask.indexPath.starts_with('/')) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
        ask.indexPath = std::string(cwd) + "/" + ask.indexPath;
    }
    const int fd = ::memfd_create("nuvra-results", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<AppSearchAnswer> answer = searchThroughApp(ask, fd);
    if (!answer) {
        ::close(fd);
        return std::nullopt;
    }
    try {
        if (request.count)
            std::printf("%lld\n", static_cast<long long>(answer->total));
        else
            copyListing(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    checkOutput();
    printSummary(answer->total, answer->elapsedMs, answer->cutShort, request.options.timeBudgetMs);
    return answer->total;
}

}  // namespace nuvra::cli
