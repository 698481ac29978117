/*
 * Plays the desktop side of the GlobalShortcuts conversation on the shared test bus. A virtual
 * object receives the method calls at the portal's path and below it, answers them as Behaviour
 * asks, and then records them for the test to read. One connection owns the portal's name, while a
 * second plays an unrelated client whose signals differ from the portal's by their sender. Calls
 * are handled on the object's own thread, so the lists and the session path shared with the test's
 * thread are guarded by a mutex. Construction registers first and starts the thread last;
 * destruction takes the object off the bus before the thread ends.
 */
#include "system/PortalStandIn.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <mutex>

#include "SessionBus.h"
#include "system/PortalShortcut.h"

namespace nuvra::app::test {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString root = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Where the portal puts a client's request or session object, as its documentation says.
QString objectPath(const QString& sender, const QString& kind, const QString& token) {
    // A sender ":1.42" with kind "request" and token "t" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t": the leading colon is dropped and dots
    // become underscores, since an object path allows neither.
    QString client = sender.mid(1);
    client.replace(QLatin1Char('.'), QLatin1Char('_'));
    return root + QLatin1Char('/') + kind + QLatin1Char('/') + client + QLatin1Char('/') + token;
}

QDBusMessage response(const QString& request, uint32_t code, const QVariantMap& results) {
    QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                     QStringLiteral("Response"));
    signal << code << results;
    return signal;
}

// Sends `message` and returns once the bus has routed it: the daemon reads each connection in order, so
// by its answer to a ping the message is on its way, ahead of anything sent afterwards from anywhere.
void sendRouted(QDBusConnection& sender, const QDBusMessage& message) {
    sender.send(message);
    // The call blocks until the daemon answers; a plain send would only queue the message, and
    // another connection could overtake it.
    sender.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                               QStringLiteral("/org/freedesktop/DBus"),
                                               QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
}

QString busAddress() {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    return bus ? QString::fromStdString(bus->address()) : QString();
}

}  // namespace

class PortalStandIn::Service : public QDBusVirtualObject {
public:
    Service(Behaviour behaviour, QDBusConnection otherClient)
        : behaviour_(behaviour), otherClient_(std::move(otherClient)) {}

    QString introspect(const QString&) const override { return {}; }

    // Runs on the object's thread, one message at a time. Every method call gets exactly one
    // reply, and `request` stays empty unless the call is one that is answered with a request
    // handle.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QVariantList arguments = message.arguments();
        const QString& member = message.member();
        QString request;
        if (member == QLatin1String("Get")) {
            // value() gives an invalid variant for a missing argument, so a call with too few
            // arguments ends in the error branch. The number is wrapped in a QDBusVariant because
            // Get returns a variant, not a bare integer.
            if (behaviour_.globalShortcuts && arguments.value(0).toString() == shortcuts &&
                arguments.value(1).toString() == QLatin1String("version"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint32_t{1}))));
            else
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such property")));
        } else if (!behaviour_.globalShortcuts && message.interface() == shortcuts) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        } else if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(0));
            request =
                objectPath(message.service(), QStringLiteral("request"), options.value("handle_token").toString());
            const QString session = objectPath(message.service(), QStringLiteral("session"),
                                               options.value("session_handle_token").toString());
            // The reply with the handle goes out before any Response, so the client knows the
            // request path by the time the portal's answer arrives.
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // The forged Response has the same path and the success code 0, but another sender and
            // a session ending in "_forged". Waiting until it is routed ensures that it reaches
            // the client before the genuine one below.
            if (behaviour_.otherClientAnswersFirst)
                sendRouted(
                    otherClient_,
                    response(request, 0, {{QStringLiteral("session_handle"), session + QStringLiteral("_forged")}}));
            // The path is stored before the Response leaves, so a test that reacts to the Response
            // already finds it. The lock ends with this branch; the mutex is not recursive, and
            // the lock taken for recording below would otherwise deadlock.
            std::lock_guard lock(mutex_);
            sessionPath_ = session;
            if (behaviour_.createResponse)
                connection.send(
                    response(request, *behaviour_.createResponse, {{QStringLiteral("session_handle"), session}}));
        } else if (member == QLatin1String("BindShortcuts")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(3));
            request =
                objectPath(message.service(), QStringLiteral("request"), options.value("handle_token").toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            PortalShortcuts bound = qdbus_cast<PortalShortcuts>(arguments.value(1));
            // Each shortcut is granted as asked: its preferred trigger comes back as the
            // description of the trigger in use.
            for (PortalShortcut& shortcut : bound)
                shortcut.properties.insert(QStringLiteral("trigger_description"),
                                           shortcut.properties.value(QStringLiteral("preferred_trigger")));
            if (behaviour_.bindResponse)
                connection.send(response(request, *behaviour_.bindResponse,
                                         {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}));
            // Sent on the same connection after the Response, so the client sees the binding first
            // and then the end of its session. It depends only on closeAfterBinding: with
            // bindResponse empty, Closed still goes out.
            if (behaviour_.closeAfterBinding) {
                QDBusMessage closed = QDBusMessage::createSignal(arguments.value(0).value<QDBusObjectPath>().path(),
                                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                                 QStringLiteral("Closed"));
                closed << QVariantMap();
                connection.send(closed);
            }
        } else {
            // Any other method, Close among them, succeeds with an empty reply and leaves its
            // trace only in calls_.
            connection.send(message.createReply());
        }
        // Recorded after the answers went out: a test that sees the call may act on them.
        std::lock_guard lock(mutex_);
        calls_.push_back({message.path(), member, arguments});
        if (!request.isEmpty()) requests_.push_back({member, request});
        return true;
    }

    // Returns copies made under the lock, so the caller can go through them while the portal's
    // thread appends more.
    std::vector<Call> calls(const QString& member) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> found;
        for (const Call& call : calls_)
            if (call.member == member) found.push_back(call);
        return found;
    }

    QString sessionPath() const {
        std::lock_guard lock(mutex_);
        return sessionPath_;
    }

    // Later matches overwrite earlier ones, so the newest request wins; the path is empty when no
    // such call was recorded.
    QString requestPath(const QString& member) const {
        std::lock_guard lock(mutex_);
        QString path;
        for (const auto& [made, request] : requests_)
            if (made == member) path = request;
        return path;
    }

private:
    // Constant after construction, hence read without the mutex.
    const Behaviour behaviour_;
    QDBusConnection otherClient_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::pair<QString, QString>> requests_;
    QString sessionPath_;
};

PortalStandIn::PortalStandIn(Behaviour behaviour)
    : connection_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("portal-stand-in"))),
      otherClient_(QDBusConnection::connectToBus(busAddress(), QStringLiteral("portal-other-client"))) {
    // The shortcut list has to be known to Qt's D-Bus type system before the service can read it
    // from a call or put it into a Response.
    registerPortalShortcutTypes();
    service_ = std::make_unique<Service>(behaviour, otherClient_);
    // The checks stop at the first failure. The object is registered before the name is claimed,
    // so a client that finds the name also finds the object behind it. SubPath lets this one
    // object answer for the request and session paths below the root too.
    running_ = connection_.isConnected() && otherClient_.isConnected() &&
               connection_.registerVirtualObject(root, service_.get(), QDBusConnection::SubPath) &&
               connection_.registerService(service);
    // Moved once registered: registering gives the object a child, which must be made on its own thread.
    service_->moveToThread(&thread_);
    thread_.start();
}

PortalStandIn::~PortalStandIn() {
    connection_.unregisterObject(root, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(connection_.name());
    QDBusConnection::disconnectFromBus(otherClient_.name());
    thread_.quit();
    thread_.wait();
}

std::vector<PortalStandIn::Call> PortalStandIn::calls(const QString& member) const { return service_->calls(member); }

QString PortalStandIn::sessionPath() const { return service_->sessionPath(); }

QString PortalStandIn::requestPath(const QString& member) const { return service_->requestPath(member); }

void PortalStandIn::activate(const QString& session, const QString& shortcutId, From from) {
    QDBusMessage signal = QDBusMessage::createSignal(root, shortcuts, QStringLiteral("Activated"));
    signal << QVariant::fromValue(QDBusObjectPath(session)) << shortcutId << qulonglong{1000} << QVariantMap();
    sendRouted(from == From::portal ? connection_ : otherClient_, signal);
}

// Works because the Get travels on the application's own connection, behind its earlier messages,
// and the object handles them in that order. An error reply ends the wait just as well, so this
// also holds with globalShortcuts false.
void PortalStandIn::sync() {
    QDBusMessage get = QDBusMessage::createMethodCall(service, root, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << shortcuts << QStringLiteral("version");
    QDBusConnection::sessionBus().call(get);
}

}  // namespace nuvra::app::test
