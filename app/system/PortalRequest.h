#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>

namespace nuvra::app {

class DBusReceiver;

// The desktop portal's bus name and object, and the interfaces of its request and session objects.
namespace Portal {
inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The path the portal gives a request or session object ("request", "session") made with `token` by
// the client on `connection`: .../KIND/SENDER/TOKEN, SENDER being the client's unique name without its
// ':' and with '_' for every '.'.
QString objectPath(const QDBusConnection& connection, const QString& kind, const QString& token);
// A token that no other request or session of this process uses.
QString newToken();
}  // namespace Portal

// How a portal request ended: 0 success, 1 cancelled by the user, 2 anything else. An error reply to
// the method call itself counts as 2 and carries the error's text.
struct PortalResponse {
    static constexpr uint32_t success = 0;
    static constexpr uint32_t cancelled = 1;
    static constexpr uint32_t other = 2;

    uint32_t code = other;
    QVariantMap results;
    QString error;
};

// One call of a portal method that answers later, through the Response signal of a request object,
// because the desktop may first ask the user. The signal is subscribed on the request's predictable
// path before the call goes out, so a quick answer cannot slip past, and is taken only from the
// portal's own unique name (`portalOwner`) and for this request's path. `done` runs once, on the main
// thread, and may destroy the request. A request destroyed while pending is closed at the portal,
// which ends any dialog it opened.
class PortalRequest {
public:
    // `call` holds the method's arguments but its options, which portal methods always take last;
    // they go out with the request's handle token added.
    PortalRequest(QDBusConnection connection, QString portalOwner, QDBusMessage call, QVariantMap options,
                  std::function<void(const PortalResponse&)> done);
    ~PortalRequest();
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

private:
    void received(const QDBusMessage& message);
    void finish(PortalResponse response);

    QDBusConnection connection_;
    QString owner_;
    QString path_;
    // Old portals made up their own request path and returned it; the returned one counts as well.
    QString returnedPath_;
    std::function<void(const PortalResponse&)> done_;
    DBusReceiver* receiver_;
};

}  // namespace nuvra::app
