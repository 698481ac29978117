#include "system/GnomePreviewer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include "system/FileUrl.h"

namespace nuvra::app {

namespace {

const QString service = QStringLiteral("org.gnome.NautilusPreviewer");
const QString objectPath = QStringLiteral("/org/gnome/NautilusPreviewer");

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
        QTimer::singleShot(0, [done = std::move(done)] { done(false); });
        return;
    }
    QDBusMessage message = call(QStringLiteral("ShowFile"));
    // No parent window id (0): the panel is not a window the previewer could stack itself above.
    message << QString::fromLatin1(FileUrl::encoded(path)) << 0 << false;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher* answer) {
                         done(!answer->isError());
                         answer->deleteLater();
                     });
}

void GnomePreviewer::close() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) bus.send(call(QStringLiteral("Close")));
}

}  // namespace nuvra::app
