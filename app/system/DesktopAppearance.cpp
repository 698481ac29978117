#include "system/DesktopAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>
#include <cstdlib>
#include <functional>

#include "chrome/Motion.h"
#include "chrome/Theme.h"

namespace nuvra::app::DesktopAppearance {

namespace {

// Long enough for a portal that D-Bus starts on the first call (about a second).
constexpr int answerTimeoutMs = 5000;

bool forcedByEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

void read(const QDBusConnection& bus, const QString& group, const QString& key,
          std::function<void(const QVariant&)> apply) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    message << group << key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [apply = std::move(apply)](QDBusPendingCallWatcher* answer) {
                         const QDBusMessage reply = answer->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                             apply(unwrap(reply.arguments().constFirst()));
                         answer->deleteLater();
                     });
}

}  // namespace

QVariant unwrap(const QVariant& value) {
    QVariant inner = value;
    for (int depth = 0; depth < 2 && inner.canConvert<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    return inner;
}

void follow(const QDBusConnection& bus) {
    if (!bus.isConnected()) return;
    if (!forcedByEnvironment("NUVRA_APPEARANCE")) {
        read(bus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
             [](const QVariant& value) {
                 // 0 no preference, 1 dark, 2 light.
                 bool ok = false;
                 const uint scheme = value.toUInt(&ok);
                 if (ok && scheme <= 2) Theme::setDark(scheme == 1);
             });
    }
    if (!forcedByEnvironment("NUVRA_REDUCED_MOTION")) {
        read(bus, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
             [](const QVariant& value) {
                 if (value.typeId() == QMetaType::Bool) Motion::setReducedMotion(!value.toBool());
             });
    }
}

}  // namespace nuvra::app::DesktopAppearance
