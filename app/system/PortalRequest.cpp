/*
 * Makes one call to the desktop portal and waits for its outcome, which comes in a signal rather
 * than in the method's reply. The constructor works out the path where that signal should appear,
 * subscribes there and only then sends the call. Replies, errors and signals are all handled in
 * received(): a reply may add a second path to listen on, while an error or a matching signal goes
 * to finish(), which hands over the result. receiver_ is non-null only while the request is
 * pending, and the destructor relies on that.
 */
#include "system/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <atomic>

#include "system/DBusReceiver.h"

namespace nuvra::app {

namespace Portal {

// For the sender ":1.42", kind "request" and token "nuvra_1" the path ends in
// request/1_42/nuvra_1.
QString objectPath(const QDBusConnection& connection, const QString& kind, const QString& token) {
    QString sender = connection.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return path + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

QString newToken() {
    static std::atomic<int> next{0};
    return QStringLiteral("nuvra_%1").arg(++next);
}

}  // namespace Portal

PortalRequest::PortalRequest(QDBusConnection connection, QString portalOwner, QDBusMessage call, QVariantMap options,
                             std::function<void(const PortalResponse&)> done)
    : connection_(std::move(connection)),
      owner_(std::move(portalOwner)),
      done_(std::move(done)),
      receiver_(new DBusReceiver([this](const QDBusMessage& message) { received(message); })) {
    // One token serves both the path and the options; if they differed, the answer would come on a
    // path not yet subscribed.
    const QString token = Portal::newToken();
    path_ = Portal::objectPath(connection_, QStringLiteral("request"), token);
    receiver_->subscribe(connection_, Portal::service, path_, Portal::requestInterface, QStringLiteral("Response"),
                         QStringLiteral("ua{sv}"));
    options.insert(QStringLiteral("handle_token"), token);
    call << options;
    receiver_->callAsync(connection_, call);
}

PortalRequest::~PortalRequest() {
    if (!receiver_) return;
    receiver_->dispose();
    QDBusMessage close =
        QDBusMessage::createMethodCall(Portal::service, returnedPath_.isEmpty() ? path_ : returnedPath_,
                                       Portal::requestInterface, QStringLiteral("Close"));
    connection_.send(close);
}

void PortalRequest::received(const QDBusMessage& message) {
    switch (message.type()) {
        case QDBusMessage::ReplyMessage: {
            const QString handle = message.arguments().value(0).value<QDBusObjectPath>().path();
            // The predicted path is already subscribed, and the outcome still has to come as a
            // signal, so a reply does not finish the request.
            if (handle.isEmpty() || handle == path_) return;
            returnedPath_ = handle;
            receiver_->subscribe(connection_, Portal::service, returnedPath_, Portal::requestInterface,
                                 QStringLiteral("Response"), QStringLiteral("ua{sv}"));
            return;
        }
        case QDBusMessage::ErrorMessage:
            finish({.code = PortalResponse::other, .results = {}, .error = message.errorMessage()});
            return;
        case QDBusMessage::SignalMessage: {
            // QtDBus already filters by the owner of the portal's name; checked here too, so that no
            // other client on the bus can answer for the desktop.
            if (message.service() != owner_) return;
            if (message.path() != path_ && (returnedPath_.isEmpty() || message.path() != returnedPath_)) return;
            const QVariantList arguments = message.arguments();
            if (arguments.size() != 2) return;
            finish({.code = arguments[0].toUInt(), .results = qdbus_cast<QVariantMap>(arguments[1]), .error = {}});
            return;
        }
        default:
            return;
    }
}

// Clearing receiver_ before the callback makes the destructor return early, so a request destroyed
// from inside `done` sends no Close for a request that has ended.
void PortalRequest::finish(PortalResponse response) {
    receiver_->dispose();
    receiver_ = nullptr;
    // `done` may destroy this request: nothing of it is touched after the call.
    std::function<void(const PortalResponse&)> done = std::move(done_);
    done(response);
}

}  // namespace nuvra::app
