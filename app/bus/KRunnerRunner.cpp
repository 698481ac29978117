/*
 * Serves KRunner's three-step exchange: Actions names what can be done with a match, Match
 * searches and returns matches with ids, and Run brings back one such id with an action. The ids
 * come from ids_, which links the two calls: Match issues them on the search queue, Run resolves
 * them on queue_, and the chosen action then runs on the main thread. Calls that cannot be served
 * get empty lists rather than errors, so KRunner simply shows nothing from here.
 */
#include "bus/KRunnerRunner.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QFile>
#include <QUrl>
#include <chrono>

#include "base/Dispatch.h"
#include "bus/BusSearch.h"
#include "present/L10n.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"
#include "system/AppLog.h"
#include "system/Clipboard.h"
#include "system/OpenItem.h"

namespace nuvra::app {

namespace {

// Goes over the bus as (sss), in the order of the streaming operators below.
struct RemoteAction {
    QString id, text, iconName;
};

// Goes over the bus as (sssida{sv}). The int and double here must stay such, as their D-Bus types
// i and d follow from them.
struct RemoteMatch {
    QString id, text, iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};

// These operators define the wire format. The fields must be streamed in the order interfaceXml
// announces, and beginStructure makes them one struct instead of loose values. Reading mirrors
// writing, and Qt needs both to register a type.
QDBusArgument& operator<<(QDBusArgument& argument, const RemoteAction& action) {
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteAction& action) {
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const RemoteMatch& match) {
    argument.beginStructure();
    argument << match.id << match.text << match.iconName << match.type << match.relevance << match.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, RemoteMatch& match) {
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.type >> match.relevance >> match.properties;
    argument.endStructure();
    return argument;
}

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

}  // namespace

}  // namespace nuvra::app

// The macro specialises a template of Qt's and must stand outside any namespace, with the types
// complete and before their first use in QVariant::fromValue. That is why the namespace is closed
// and opened again around it.
Q_DECLARE_METATYPE(nuvra::app::RemoteAction)
Q_DECLARE_METATYPE(nuvra::app::RemoteMatch)

namespace nuvra::app {

namespace {

// Sent out by Actions and handed back by Run as its action id, so both sides must use these same
// constants.
constexpr const char* openAction = "open";
constexpr const char* revealAction = "reveal";
constexpr const char* copyAction = "copy";

// Built anew for each call, so the labels are looked up when they are asked for.
QList<RemoteAction> actions() {
    auto text = [](const char* key) { return QString::fromStdString(L10n::text(key)); };
    return {{QString::fromLatin1(openAction), text("ctx.open"), QStringLiteral("document-open")},
            {QString::fromLatin1(revealAction), text("ctx.reveal"), QStringLiteral("document-open-folder")},
            {QString::fromLatin1(copyAction), text("ctx.copyPath"), QStringLiteral("edit-copy")}};
}

}  // namespace

// Falls evenly from 0.9: of 10 results row 0 gets 0.9 and row 9 gets 0.45, so with rows below
// count the value stays above 0.4. A count of 0 is taken as 1 to avoid dividing by zero.
double krunnerRelevance(int row, int count) { return 0.9 - 0.5 * row / std::max(count, 1); }

KRunnerRunner::KRunnerRunner(const BusHost& host)
    : BusObject(host),
      // Only the head is shown, so only the head is looked for.
      search_(std::make_unique<BusSearch>(host.store, SearchTuning{.topCount = resultCount, .topOnly = true})),
      queue_(std::make_unique<SerialQueue>("bus.runner", QueuePriority::userInteractive)) {
    // Tells Qt how to stream the types; without this a reply holding them cannot be sent. The
    // lists need their own registration beside their elements.
    qDBusRegisterMetaType<RemoteAction>();
    qDBusRegisterMetaType<QList<RemoteAction>>();
    qDBusRegisterMetaType<RemoteMatch>();
    qDBusRegisterMetaType<QList<RemoteMatch>>();
}

// Work on the queue and search answers both use ids_ through `this`, so both owners go before the
// other members. Resetting the search waits for a running answer.
KRunnerRunner::~KRunnerRunner() {
    queue_.reset();
    search_.reset();
}

QString KRunnerRunner::interfaceXml() const {
    return QStringLiteral(
        "<interface name=\"org.kde.krunner1\">"
        "<method name=\"Actions\">"
        "<arg type=\"a(sss)\" name=\"matches\" direction=\"out\"/>"
        "</method>"
        "<method name=\"Match\">"
        "<arg type=\"s\" name=\"query\" direction=\"in\"/>"
        "<arg type=\"a(sssida{sv})\" name=\"matches\" direction=\"out\"/>"
        "</method>"
        "<method name=\"Run\">"
        "<arg type=\"s\" name=\"matchId\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"actionId\" direction=\"in\"/>"
        "</method>"
        "<method name=\"Teardown\"/>"
        "</interface>");
}

bool KRunnerRunner::handleCall(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString& member = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    if (member == QLatin1String("Actions") && signature.isEmpty()) {
        // Before the welcome is finished the reply is a valid, empty list.
        reply(connection, message, {QVariant::fromValue(answering() ? actions() : QList<RemoteAction>())});
    } else if (member == QLatin1String("Teardown") && signature.isEmpty()) {
        reply(connection, message, {});
    } else if (member == QLatin1String("Match") && signature == QLatin1String("s")) {
        const QString text = arguments.at(0).toString();
        const std::optional<std::string> joined = joinedTerms({text});
        Query query = Query::parse(joined.value_or(std::string()), currentDate(), IndexConfig::homeDirectory());
        // Text that is too long, blank or refused by the parser is answered at once with no
        // matches. It does not reach search_, so a search already running goes on.
        if (!answering() || !joined || text.trimmed().isEmpty() || !query.refusal.empty()) {
            reply(connection, message, {QVariant::fromValue(QList<RemoteMatch>())});
            return true;
        }
        search_->search(
            std::move(query), SearchOptions(),
            [this, message, connection](const SearchAnswer& answer) {
                const QStringList ids = answer.result ? ids_.idsFor(*answer.result, resultCount) : QStringList();
                QList<RemoteMatch> matches;
                // Entries that can no longer be resolved drop out here, so there may be fewer
                // views than ids. The relevance below therefore counts views.
                const std::vector<EntryView> views = describeEntries(ids_, ids);
                for (const EntryView& view : views) {
                    // The path is raw file name bytes; they are decoded as Qt does for files and
                    // then percent-encoded, a space becoming %20.
                    const QString url =
                        QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(view.pathBytes)))
                            .toString(QUrl::FullyEncoded);
                    // matches.size() is read before the append and so is the row of this match:
                    // three views get 0.9, about 0.73 and about 0.57.
                    matches << RemoteMatch{
                        .id = view.id,
                        .text = view.name,
                        .iconName = view.icons.value(0),
                        .type = possibleMatch,
                        .relevance = krunnerRelevance(static_cast<int>(matches.size()), static_cast<int>(views.size())),
                        .properties = {{QStringLiteral("subtext"), view.folder},
                                       {QStringLiteral("urls"), QStringList{url}}}};
                }
                reply(connection, message, {QVariant::fromValue(matches)});
            },
            [message, connection] { reply(connection, message, {QVariant::fromValue(QList<RemoteMatch>())}); });
    } else if (member == QLatin1String("Run") && signature == QLatin1String("ss")) {
        // Answered before anything is done, so KRunner does not wait for a program to open. What
        // fails afterwards can only be logged.
        reply(connection, message, {});
        if (!answering()) return true;
        const QString id = arguments.at(0).toString();
        const QString action = arguments.at(1).toString();
        // The index is read on the queue and not on the main thread. The job takes copies of the
        // strings, as the message is gone by then.
        queue_->async([this, id, action] {
            const std::vector<EntryView> views = describeEntries(ids_, {id});
            // The id is from an earlier index, or its entry has been deleted meanwhile; nothing is
            // opened.
            if (views.empty()) return;
            onMain([path = views.front().pathBytes, action] {
                if (action == QLatin1String(copyAction)) {
                    Clipboard::copyPath(path);
                } else if (action == QLatin1String(revealAction)) {
                    OpenItem::reveal(path, [path] { AppLog::note("cannot show " + path); });
                } else if (action.isEmpty() || action == QLatin1String(openAction)) {
                    if (OpenItem::open(path, [path] { AppLog::note("cannot show " + path); }) ==
                        OpenItem::Outcome::failed)
                        AppLog::note("cannot open " + path);
                }
            });
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace nuvra::app
