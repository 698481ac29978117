/*
 * Funnels subscribed signals and the results of asynchronous calls through receive() into the one
 * stored function, until dispose() clears it.
 */
#include "system/DBusReceiver.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

namespace nuvra::app {

DBusReceiver::DBusReceiver(std::function<void(const QDBusMessage&)> forward) : forward_(std::move(forward)) {}

bool DBusReceiver::subscribe(QDBusConnection& connection, const QString& service, const QString& path,
                             const QString& interface, const QString& member, const QString& signature) {
    // The connection is made by the slot's name and parameter type as text, so renaming receive()
    // means changing this string too.
    return connection.connect(service, path, interface, member, signature, this, SLOT(receive(QDBusMessage)));
}

void DBusReceiver::callAsync(QDBusConnection& connection, const QDBusMessage& call) {
    // The receiver owns the watcher, so deleting the receiver also drops calls still waiting for
    // an answer.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        receive(finished->reply());
    });
}

void DBusReceiver::dispose() {
    // Cleared at once because deletion comes later: a message arriving in between finds no
    // function and is dropped.
    forward_ = nullptr;
    deleteLater();
}

void DBusReceiver::receive(const QDBusMessage& message) {
    // A copy: the function may dispose of the receiver, which must not destroy the function it runs.
    if (std::function<void(const QDBusMessage&)> forward = forward_) forward(message);
}

}  // namespace nuvra::app
