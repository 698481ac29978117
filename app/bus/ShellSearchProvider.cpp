#include "bus/ShellSearchProvider.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <chrono>

#include "base/Dispatch.h"
#include "bus/BusSearch.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"
#include "system/AppLog.h"
#include "system/OpenItem.h"

namespace nuvra::app {

namespace {

using Metas = QList<QVariantMap>;

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

// The shell turns this text back into an icon with g_icon_new_for_string: a path is a file icon, and
// a themed icon lists its names best first.
QString serializedIcon(const QStringList& names) {
    if (names.isEmpty()) return QStringLiteral("text-x-generic");
    if (names.first().startsWith('/')) return names.first();
    for (const QString& name : names)
        if (name.contains(' ')) return names.first();
    return QStringLiteral(". GThemedIcon ") + names.join(' ');
}

}  // namespace

ShellSearchProvider::ShellSearchProvider(const BusHost& host)
    : BusObject(host),
      // Only the head is shown, so only the head is looked for.
      search_(std::make_unique<BusSearch>(host.store, SearchTuning{.topCount = resultCount, .topOnly = true})),
      queue_(std::make_unique<SerialQueue>("bus.provider", QueuePriority::userInteractive)) {
    qDBusRegisterMetaType<Metas>();
}

ShellSearchProvider::~ShellSearchProvider() {
    queue_.reset();
    search_.reset();
}

QString ShellSearchProvider::interfaceXml() const {
    return QStringLiteral(
        "<interface name=\"org.gnome.Shell.SearchProvider2\">"
        "<method name=\"GetInitialResultSet\">"
        "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"results\" direction=\"out\"/>"
        "</method>"
        "<method name=\"GetSubsearchResultSet\">"
        "<arg type=\"as\" name=\"previous_results\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"results\" direction=\"out\"/>"
        "</method>"
        "<method name=\"GetResultMetas\">"
        "<arg type=\"as\" name=\"identifiers\" direction=\"in\"/>"
        "<arg type=\"aa{sv}\" name=\"metas\" direction=\"out\"/>"
        "</method>"
        "<method name=\"ActivateResult\">"
        "<arg type=\"s\" name=\"identifier\" direction=\"in\"/>"
        "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/>"
        "</method>"
        "<method name=\"LaunchSearch\">"
        "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
        "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/>"
        "</method>"
        "</interface>");
}

bool ShellSearchProvider::handleCall(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString& member = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    if (member == QLatin1String("GetInitialResultSet") && signature == QLatin1String("as")) {
        resultSet(message, connection, arguments.at(0).toStringList());
    } else if (member == QLatin1String("GetSubsearchResultSet") && signature == QLatin1String("asas")) {
        // The shell passes only the ids it kept, the head of the last result; narrowing those alone
        // would lose the matches that rise into the head as the terms grow. The session narrows from
        // its whole last result instead when it has one: a one-word search keeps only its head, and
        // the next one is searched afresh, cheaper than narrowing ("re" after "r" over the
        // 1,000,000-entry benchmark tree, head only: 2.4 ms).
        resultSet(message, connection, arguments.at(1).toStringList());
    } else if (member == QLatin1String("GetResultMetas") && signature == QLatin1String("as")) {
        const QStringList asked = answering() ? arguments.at(0).toStringList() : QStringList();
        queue_->async([this, message, connection, asked] {
            Metas metas;
            for (const EntryView& view : describeEntries(ids_, asked))
                metas << QVariantMap{{QStringLiteral("id"), view.id},
                                     {QStringLiteral("name"), view.name},
                                     {QStringLiteral("description"), view.folder},
                                     {QStringLiteral("gicon"), serializedIcon(view.icons)}};
            reply(connection, message, {QVariant::fromValue(metas)});
        });
    } else if (member == QLatin1String("ActivateResult") && signature == QLatin1String("sasu")) {
        reply(connection, message, {});
        if (!answering()) return true;
        const QString id = arguments.at(0).toString();
        queue_->async([this, id] {
            const std::vector<EntryView> views = describeEntries(ids_, {id});
            if (views.empty()) return;
            onMain([path = views.front().pathBytes] {
                // As Return in the panel; there is no panel to beep from, so a failure is logged.
                if (OpenItem::open(path, [path] { AppLog::note("cannot show " + path); }) == OpenItem::Outcome::failed)
                    AppLog::note("cannot open " + path);
            });
        });
    } else if (member == QLatin1String("LaunchSearch") && signature == QLatin1String("asu")) {
        reply(connection, message, {});
        const std::optional<std::string> query = joinedTerms(arguments.at(0).toStringList());
        if (answering() && query && host_.showSearch) onMain([this, text = *query] { host_.showSearch(text); });
    } else {
        return false;
    }
    return true;
}

void ShellSearchProvider::resultSet(const QDBusMessage& message, const QDBusConnection& connection,
                                    const QStringList& terms) {
    const std::optional<std::string> text = joinedTerms(terms);
    if (!answering() || !text || QString::fromStdString(*text).trimmed().isEmpty()) {
        reply(connection, message, {QStringList()});
        return;
    }
    Query query = Query::parse(*text, currentDate(), IndexConfig::homeDirectory());
    if (!query.refusal.empty()) {
        reply(connection, message, {QStringList()});
        return;
    }
    search_->search(
        std::move(query), SearchOptions(),
        [this, message, connection](const SearchAnswer& answer) {
            const QStringList ids = answer.result ? ids_.idsFor(*answer.result, resultCount) : QStringList();
            reply(connection, message, {ids});
        },
        // The shell only shows the answer to the latest terms; an older call gets an empty one at once.
        [message, connection] { reply(connection, message, {QStringList()}); });
}

}  // namespace nuvra::app
