/*
 * Turns raw D-Bus messages into calls of a subclass's handleCall and sends an error for what that
 * refuses. handleMessage filters by message type and interface and marks the reply as delayed;
 * from then on the call stays open until reply or fail answers it. onMain queues work on the
 * thread this object lives in.
 */
#include "bus/BusObject.h"

#include <QDBusError>
#include <QMetaObject>

namespace nuvra::app {

QString BusObject::introspect(const QString&) const { return interfaceXml(); }

bool BusObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // A call that names no interface means ours, as the D-Bus protocol allows.
    if (!message.interface().isEmpty() && message.interface() != interfaceName()) return false;
    // The answer may come from the search queue later; Qt must not answer for us meanwhile.
    message.setDelayedReply(true);
    if (handleCall(message, connection)) return true;
    // The quotes are part of the searched text, so "Sear" does not pass for "Search". A member
    // that is found came with the wrong signature: InvalidArgs, otherwise UnknownMethod.
    const bool known = interfaceXml().contains(QStringLiteral("<method name=\"%1\"").arg(message.member()));
    const QString error = QDBusError::errorString(known ? QDBusError::InvalidArgs : QDBusError::UnknownMethod);
    QDBusConnection(connection)
        .send(message.createErrorReply(
            error, QStringLiteral("no method %1 with signature \"%2\"").arg(message.member(), message.signature())));
    return true;
}

void BusObject::onMain(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void BusObject::reply(const QDBusConnection& connection, const QDBusMessage& message, const QVariantList& arguments) {
    QDBusMessage answer = message.createReply(arguments);
    QDBusConnection(connection).send(answer);
}

void BusObject::fail(const QDBusConnection& connection, const QDBusMessage& message, const char* name,
                     const QString& text) {
    QDBusConnection(connection)
        .send(message.createErrorReply(QString::fromLatin1(errorPrefix) + QLatin1String(name), text));
}

}  // namespace nuvra::app
