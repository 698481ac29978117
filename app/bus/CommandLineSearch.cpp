/*
 * Answers one D-Bus method by searching the live index and writing the listing into a descriptor
 * the caller passed. handleCall checks the signature, the answering flag, the options, the
 * descriptor, the query and the index file, in that order, and only then hands the query to
 * search_. The callback runs on the search queue, where it checks the caller's user, writes the
 * listing through writeAll and replies with the totals. Each refusal on the way sends its own
 * error, so the command line is not left waiting.
 */
#include "bus/CommandLineSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "bus/BusSearch.h"
#include "index/VornFlag.h"
#include "present/ResultListing.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"

namespace nuvra::app {

namespace {

// Whether the command line asks about the application's own index file: the same name, or the same
// file as the caller found it. The file may not exist yet (the application saves later). Only the
// application's own path is looked at here, never one the caller names, which could sit on a file
// system that does not answer.
bool sameIndex(const std::string& asked, std::optional<std::pair<uint64_t, uint64_t>> askedFile,
               const std::string& own) {
    // Compared as text only: "/a/./b" and "/a/x/../b" both equal "/a/b". This needs no file on
    // disk.
    if (std::filesystem::path(asked).lexically_normal() == std::filesystem::path(own).lexically_normal()) return true;
    struct stat info {};
    // Device and inode must both match, since an inode number is unique only within one file
    // system. stat follows symbolic links, so a link to the index counts as the same file.
    return askedFile && ::stat(own.c_str(), &info) == 0 && askedFile->first == info.st_dev &&
           askedFile->second == info.st_ino;
}

// The caller's user, asked of the bus: the descriptor it passed is written to only for the user this
// application runs as.
bool callerIsUs(const QDBusConnection& connection, const QString& sender) {
    // Blocks its thread for up to 5 seconds. A timeout or an error gives a message that is no
    // ReplyMessage, so a user that cannot be determined counts as a stranger.
    QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    ask << sender;
    const QDBusMessage answer = QDBusConnection(connection).call(ask, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 1 &&
           answer.arguments().first().toUInt() == ::getuid();
}

// One call's options with their defaults. Device and inode are optional and separate because they
// arrive as two map entries; handleCall uses them only when both are there.
struct CallOptions {
    SearchOptions search;
    ListingFormat format;
    bool count = false;
    std::optional<uint64_t> device, inode;
};

// The options map, checked: an unknown key or a value of the wrong type is an error, not a default.
std::optional<CallOptions> readOptions(const QVariantMap& map, QString& problem) {
    // Options that are not in the map keep the defaults of this object.
    CallOptions call;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        const int type = value.metaType().id();
        // The type is checked first because toBool would also convert numbers and strings, and a 1
        // sent as an integer must be refused.
        auto boolean = [&](bool& field) {
            if (type != QMetaType::Bool) return false;
            field = value.toBool();
            return true;
        };
        // Stays false unless a branch matches both key and type: "limit" sent as a string falls
        // through all branches and is reported just like an unknown key.
        bool ok = false;
        if (key == QLatin1String("sort") && type == QMetaType::QString) {
            const QString word = value.toString();
            // Accepted in advance and taken back by the last else, so a new sort word needs only
            // its own branch.
            ok = true;
            if (word == QLatin1String("relevance"))
                call.search.sort = SortKey::relevance;
            else if (word == QLatin1String("name"))
                call.search.sort = SortKey::name;
            else if (word == QLatin1String("modified"))
                call.search.sort = SortKey::modified;
            else if (word == QLatin1String("size"))
                call.search.sort = SortKey::size;
            else
                ok = false;
        } else if (key == QLatin1String("ascending")) {
            ok = boolean(call.search.ascending);
        } else if (key == QLatin1String("pinyin")) {
            ok = boolean(call.search.pinyin);
        } else if (key == QLatin1String("kind") && type == QMetaType::UChar) {
            const auto code = static_cast<uint8_t>(value.value<uchar>());
            // Accepts 1 to kindCount - 1. Zero is refused: a caller that wants no particular kind
            // leaves the option out.
            ok = code > 0 && code < kindCount;
            call.search.kind = code;
        } else if (key == QLatin1String("limit") && type == QMetaType::LongLong) {
            call.format.limit = value.toLongLong();
            ok = true;
        } else if (key == QLatin1String("count")) {
            ok = boolean(call.count);
        } else if (key == QLatin1String("print0")) {
            ok = boolean(call.format.print0);
        } else if (key == QLatin1String("long")) {
            ok = boolean(call.format.longFormat);
        } else if (key == QLatin1String("chinese")) {
            ok = boolean(call.format.chinese);
        } else if ((key == QLatin1String("device") || key == QLatin1String("inode")) && type == QMetaType::ULongLong) {
            (key == QLatin1String("device") ? call.device : call.inode) = value.toULongLong();
            ok = true;
        }
        // The first bad option ends the reading. The map is sorted by key, so with several bad
        // ones the alphabetically first is named.
        if (!ok) {
            problem = QStringLiteral("bad option %1").arg(key);
            return std::nullopt;
        }
    }
    return call;
}

// Converts the system clock's time since the epoch without adding a time zone, so the date changes
// at midnight UTC.
Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

// Writes all of `text` at `offset` and moves the offset on, so the next piece continues where this
// one ended. A short write goes round again: of 10 bytes at offset 100 the first pwrite takes 6,
// then 4 remain for offset 106. pwrite leaves alone the file position, which the caller's
// descriptor shares.
bool writeAll(int fd, std::string_view text, off_t& offset) {
    while (!text.empty()) {
        const ssize_t wrote = ::pwrite(fd, text.data(), text.size(), offset);
        // A signal came before anything was written; text and offset are unchanged, so the same
        // write is tried again.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        offset += wrote;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return true;
}

}  // namespace

CommandLineSearch::CommandLineSearch(const BusHost& host)
    : BusObject(host), search_(std::make_unique<BusSearch>(host.store)) {}

// Defined here because the header only declares BusSearch, and unique_ptr needs the complete type
// to delete it.
CommandLineSearch::~CommandLineSearch() = default;

QString CommandLineSearch::interfaceXml() const {
    return QStringLiteral(
        "<interface name=\"com.brindle.Nuvra.Search1\">"
        "<method name=\"Search\">"
        "<arg type=\"ay\" name=\"index\" direction=\"in\"/>"
        "<arg type=\"ay\" name=\"query\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
        "<arg type=\"h\" name=\"listing\" direction=\"in\"/>"
        "<arg type=\"x\" name=\"total\" direction=\"out\"/>"
        "<arg type=\"d\" name=\"elapsedMs\" direction=\"out\"/>"
        "<arg type=\"b\" name=\"cutShort\" direction=\"out\"/>"
        "</method>"
        "</interface>");
}

bool CommandLineSearch::handleCall(const QDBusMessage& message, const QDBusConnection& connection) {
    // The signature fixes the number and types of the arguments, so the at() calls below cannot
    // run out of range. Returning false lets handleMessage send the error.
    if (message.member() != QLatin1String("Search") || message.signature() != QLatin1String("ayaya{sv}h")) return false;
    if (!answering()) {
        fail(connection, message, "NotReady", QStringLiteral("the application has not been started by its user yet"));
        return true;
    }
    const QVariantList arguments = message.arguments();
    const QByteArray index = arguments.at(0).toByteArray();
    const QByteArray text = arguments.at(1).toByteArray();
    QVariantMap map;
    // Qt hands over a map inside a message still packed as a QDBusArgument; it has to be streamed
    // out.
    arguments.at(2).value<QDBusArgument>() >> map;
    const QDBusUnixFileDescriptor listing = arguments.at(3).value<QDBusUnixFileDescriptor>();

    QString problem;
    const std::optional<CallOptions> call = readOptions(map, problem);
    struct stat info {};
    // Looked at only when the options were accepted, so that a bad option's message is not
    // overwritten by this one.
    if (call && (!listing.isValid() || ::fstat(listing.fileDescriptor(), &info) != 0 || !S_ISREG(info.st_mode)))
        problem = QStringLiteral("the listing must go to a regular file");
    if (!problem.isEmpty()) {
        QDBusConnection(connection)
            .send(message.createErrorReply(QDBusError::errorString(QDBusError::InvalidArgs), problem));
        return true;
    }
    Query query = Query::parse(std::string_view(text.constData(), static_cast<size_t>(text.size())), currentDate(),
                               IndexConfig::homeDirectory());
    // The parser's own words go back to the caller, and the search queue is never troubled with
    // such a query.
    if (!query.refusal.empty()) {
        fail(connection, message, "Refused", QString::fromStdString(query.refusal));
        return true;
    }

    std::optional<std::pair<uint64_t, uint64_t>> askedFile;
    if (call->device && call->inode) askedFile.emplace(*call->device, *call->inode);
    if (!sameIndex(index.toStdString(), askedFile, host_.indexPath)) {
        fail(connection, message, "OtherIndex", QStringLiteral("the application keeps another index"));
        return true;
    }
    // The callbacks outlive this call, so they hold copies: the message to answer to, and the
    // descriptor object, whose copies share one open descriptor that is closed with the last of
    // them.
    search_->search(
        std::move(query), call->search,
        [connection, message, listing, call = *call](const SearchAnswer& answer) {
            if (!answer.result) {
                fail(connection, message, "NotReady", QStringLiteral("the index is not ready"));
                return;
            }
            // Asked here rather than in handleCall because the question blocks, and here it holds
            // up only this object's search queue. It must stay ahead of the first write.
            if (!callerIsUs(connection, message.service())) {
                fail(connection, message, "AccessDenied", QStringLiteral("the caller is another user"));
                return;
            }
            const SearchResult& result = *answer.result;
            // With "count" the listing file is left untouched and only the totals are sent.
            if (!call.count) {
                off_t offset = 0;
                const int fd = listing.fileDescriptor();
                // The listing comes in pieces; the lambda holds the offset by reference, so each
                // piece lands behind the one before.
                const bool written = writeListing(result, call.format, currentDate(),
                                                  [&](std::string_view piece) { return writeAll(fd, piece, offset); });
                if (!written) {
                    fail(connection, message, "WriteFailed", QString::fromLocal8Bit(std::strerror(errno)));
                    return;
                }
            }
            reply(connection, message,
                  {QVariant::fromValue(static_cast<qlonglong>(result.total)), QVariant(result.elapsedMs),
                   QVariant(result.cutShort)});
        },
        [connection, message] { fail(connection, message, "Cancelled", QStringLiteral("a newer search came first")); });
    return true;
}

}  // namespace nuvra::app
