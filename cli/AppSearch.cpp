#include "AppSearch.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "settings/SettingsPreferences.h"

namespace nuvra::cli {

namespace {

constexpr const char* serviceName = "com.brindle.Nuvra";
constexpr const char* objectPath = "/com/brindle/Nuvra";
constexpr const char* interfaceName = "com.brindle.Nuvra.Search1";
// A search ends after its 3-second budget; writing a million paths takes a fraction of that. An
// application that has not answered by then is stuck, and the file answers instead.
constexpr int replyTimeoutMs = 10'000;

// libdbus falls back to "autolaunch:", which starts a bus of its own when DISPLAY is set: a search
// must never leave a daemon behind, so only a bus that already exists is used.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    return "unix:path=" + socket;
}

struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

bool appendBytes(DBusMessageIter& iter, const std::string& bytes) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &array)) return false;
    const char* data = bytes.data();
    if (!dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &data, static_cast<int>(bytes.size())))
        return false;
    return dbus_message_iter_close_container(&iter, &array);
}

template <typename T>
bool appendOption(DBusMessageIter& dict, const char* key, int type, T value) {
    DBusMessageIter entry, variant;
    const char signature[2] = {static_cast<char>(type), '\0'};
    return dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
           dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
           dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
           dbus_message_iter_append_basic(&variant, type, &value) &&
           dbus_message_iter_close_container(&entry, &variant) && dbus_message_iter_close_container(&dict, &entry);
}

bool appendCall(DBusMessage* message, const AppSearchRequest& request, int outputFd) {
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    if (!appendBytes(iter, request.indexPath) || !appendBytes(iter, request.text)) return false;
    if (!dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &dict)) return false;
    const SearchOptions& options = request.options;
    const ListingFormat& format = request.format;
    bool ok = appendOption(dict, "sort", DBUS_TYPE_STRING, SettingsPreferences::sortKeyName(options.sort).data()) &&
              appendOption<dbus_bool_t>(dict, "ascending", DBUS_TYPE_BOOLEAN, options.ascending) &&
              appendOption<dbus_bool_t>(dict, "pinyin", DBUS_TYPE_BOOLEAN, options.pinyin) &&
              appendOption<dbus_int64_t>(dict, "limit", DBUS_TYPE_INT64, format.limit) &&
              appendOption<dbus_bool_t>(dict, "count", DBUS_TYPE_BOOLEAN, request.count) &&
              appendOption<dbus_bool_t>(dict, "print0", DBUS_TYPE_BOOLEAN, format.print0) &&
              appendOption<dbus_bool_t>(dict, "long", DBUS_TYPE_BOOLEAN, format.longFormat) &&
              appendOption<dbus_bool_t>(dict, "chinese", DBUS_TYPE_BOOLEAN, format.chinese);
    if (ok && options.kind) ok = appendOption<uint8_t>(dict, "kind", DBUS_TYPE_BYTE, *options.kind);
    // The file's identity, so that the application recognises its own index under another name
    // without looking at a path of the caller's.
    struct stat info {};
    if (ok && ::stat(request.indexPath.c_str(), &info) == 0)
        ok = appendOption<dbus_uint64_t>(dict, "device", DBUS_TYPE_UINT64, info.st_dev) &&
             appendOption<dbus_uint64_t>(dict, "inode", DBUS_TYPE_UINT64, info.st_ino);
    if (!ok || !dbus_message_iter_close_container(&iter, &dict)) return false;
    return dbus_message_iter_append_basic(&iter, DBUS_TYPE_UNIX_FD, &outputFd);
}

}  // namespace

std::optional<AppSearchAnswer> searchThroughApp(const AppSearchRequest& request, int outputFd) {
    const std::string address = sessionBusAddress();
    if (address.empty()) return std::nullopt;
    DBusError error;
    dbus_error_init(&error);
    std::unique_ptr<DBusConnection, ConnectionClose> connection(dbus_connection_open_private(address.c_str(), &error));
    if (!connection || !dbus_bus_register(connection.get(), &error) ||
        !dbus_connection_can_send_type(connection.get(), DBUS_TYPE_UNIX_FD)) {
        dbus_error_free(&error);
        return std::nullopt;
    }
    std::unique_ptr<DBusMessage, MessageUnref> call(
        dbus_message_new_method_call(serviceName, objectPath, interfaceName, "Search"));
    if (!call) return std::nullopt;
    // Without a running application the bus answers at once; with activation it would start one, with
    // its welcome window, for a command line search.
    dbus_message_set_auto_start(call.get(), FALSE);
    if (!appendCall(call.get(), request, outputFd)) return std::nullopt;
    std::unique_ptr<DBusMessage, MessageUnref> reply(
        dbus_connection_send_with_reply_and_block(connection.get(), call.get(), replyTimeoutMs, &error));
    if (!reply) {
        dbus_error_free(&error);
        return std::nullopt;
    }
    dbus_int64_t total = 0;
    double elapsedMs = 0;
    dbus_bool_t cutShort = FALSE;
    if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_INT64, &total, DBUS_TYPE_DOUBLE, &elapsedMs,
                               DBUS_TYPE_BOOLEAN, &cutShort, DBUS_TYPE_INVALID)) {
        dbus_error_free(&error);
        return std::nullopt;
    }
    return AppSearchAnswer{.total = total, .elapsedMs = elapsedMs, .cutShort = cutShort != FALSE};
}

}  // namespace nuvra::cli
