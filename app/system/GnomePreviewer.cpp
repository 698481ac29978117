/*
 * Talks to the desktop's file previewer over the session bus. show() and close() build their
 * messages with the shared call() helper, while watchClosed() listens for property changes and
 * turns a false "Visible" into a callback. No state is kept between calls: the pending-call
 * watcher carries the callback of show(), and the receiver carries the one for closing.
 */
#include "system/GnomePreviewer.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

#include "system/DBusReceiver.h"
#include "system/FileUrl.h"

namespace nuvra::app {

namespace {

const QString service = QStringLiteral("org.gnome.NautilusPreviewer");
const QString objectPath = QStringLiteral("/org/gnome/NautilusPreviewer");
const QString secondInterface = QStringLiteral("org.gnome.NautilusPreviewer2");

QDBusMessage call(const QString& member) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, service, member);
    // Only a previewer that is already running counts; starting one would keep the user waiting.
    message.setAutoStartService(false);
    return message;
}

}  // namespace

void GnomePreviewer::show(const std::string& path, std::function<void(bool)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Deferred to the event loop, so the caller's own code after show() runs first here too.
        QTimer::singleShot(0, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage message = call(QStringLiteral("ShowFile"));
    // No parent window id (0): the panel is not a window the previewer could stack itself above.
    message << QString::fromLatin1(FileUrl::encoded(path)) << 0 << false;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* answer) {
                         // A missing previewer, a refusal and a timeout after 2000 ms all arrive
                         // as errors, so each gives false.
                         done(!answer->isError());
                         // Deleted later because the watcher is still emitting the signal that
                         // runs this lambda.
                         answer->deleteLater();
                     });
}

void GnomePreviewer::close() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.send(call(QStringLiteral("Close")));
}

DBusReceiver* GnomePreviewer::watchClosed(std::function<void()> closed) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    auto* receiver = new DBusReceiver([closed = std::move(closed)](const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        // The first argument names the interface whose properties changed, the second maps them to
        // new values; changes to other interfaces at this path stop here.
        if (message.type() != QDBusMessage::SignalMessage || arguments.size() < 2 ||
            arguments[0].toString() != secondInterface)
            return;
        const QVariantMap changed = qdbus_cast<QVariantMap>(arguments[1]);
        const auto visible = changed.find(QStringLiteral("Visible"));
        if (visible == changed.end()) return;
        // The value may still be wrapped in a D-Bus variant, which toBool() would read as false
        // and so report a close.
        const QVariant value =
            visible->canConvert<QDBusVariant>() ? visible->value<QDBusVariant>().variant() : *visible;
        if (!value.toBool()) closed();
    });
    // Subscribed by the well-known name: QtDBus passes only what its owner sends.
    if (!receiver->subscribe(bus, service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("PropertiesChanged"), QStringLiteral("sa{sv}as"))) {
        // The caller gets null and cannot dispose of the receiver, so it is done here.
        receiver->dispose();
        return nullptr;
    }
    return receiver;
}

}  // namespace nuvra::app
