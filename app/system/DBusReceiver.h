#pragma once

#include <QDBusMessage>
#include <QObject>
#include <functional>

class QDBusConnection;

namespace nuvra::app {

// The one meta-object of the application: QtDBus delivers signals only to a slot, so this receiver
// takes them, and the answers to asynchronous calls, on the main thread and hands every message to
// one function. Signals, replies and errors arrive alike; the function tells them apart by type().
class DBusReceiver : public QObject {
    Q_OBJECT

public:
    explicit DBusReceiver(std::function<void(const QDBusMessage&)> forward);

    // Subscribes to one signal of `service` on `path`; only messages with exactly `signature` come.
    bool subscribe(QDBusConnection& connection, const QString& service, const QString& path, const QString& interface,
                   const QString& member, const QString& signature);
    // Sends `call`; its reply or error comes to the function later.
    void callAsync(QDBusConnection& connection, const QDBusMessage& call);

    // Forwards nothing more and deletes the receiver once control is back in the event loop, so the
    // owner may let go of it from inside a forwarded message.
    void dispose();

public Q_SLOTS:
    void receive(const QDBusMessage& message);

private:
    std::function<void(const QDBusMessage&)> forward_;
};

}  // namespace nuvra::app
