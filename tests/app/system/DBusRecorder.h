#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <vector>

namespace nuvra::app::test {

// A desktop service stood in by the test: it owns `service` on its own connection to the bus, answers
// every call on `path` (with `answer`'s reply, else an empty one) and records it. A connection of its own means the
// calls travel through the bus daemon exactly as they would to another process.
class DBusRecorder : public QDBusVirtualObject {
public:
    struct Call {
        QString interface;
        QString member;
        QVariantList arguments;
    };

    DBusRecorder(const QString& address, const QString& service, const QString& path)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("recorder-") + service)) {
        registered_ = connection_.isConnected() &&
                      connection_.registerVirtualObject(path, this, QDBusConnection::SubPath) &&
                      connection_.registerService(service);
    }
    ~DBusRecorder() override { QDBusConnection::disconnectFromBus(connection_.name()); }

    bool registered() const { return registered_; }
    // Sends a signal from the service's own connection, as the desktop's service would.
    bool emitSignal(const QDBusMessage& signal) { return connection_.send(signal); }
    std::vector<Call> calls;
    std::function<QDBusMessage(const QDBusMessage&)> answer;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        calls.push_back({message.interface(), message.member(), message.arguments()});
        connection.send(answer ? answer(message) : message.createReply());
        return true;
    }

private:
    QDBusConnection connection_;
    bool registered_ = false;
};

}  // namespace nuvra::app::test
