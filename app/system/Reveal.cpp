#include "system/Reveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QString>
#include <QStringList>

#include "system/FileUrl.h"
#include "system/Launcher.h"

namespace nuvra::app {

void Reveal::show(const std::string& path, std::function<void()> fallback) {
    if (!fallback) fallback = [path] { Launcher::reveal(path); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return fallback();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URL is plain ASCII with every other byte percent-encoded, so the file manager receives the
    // name's bytes exactly, whatever the encoding on disk.
    call << QStringList{QString::fromLatin1(FileUrl::encoded(path))} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                         if (done->isError()) fallback();
                         done->deleteLater();
                     });
}

}  // namespace nuvra::app
