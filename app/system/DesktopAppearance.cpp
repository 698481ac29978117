/*
 * Carries two desktop settings from the portal into Theme and Motion. follow() subscribes to
 * changes and then asks for the current values; both routes unwrap the value and end in apply(),
 * which picks the setting by group and key. Everything is asynchronous, so the values in force
 * stay until an answer arrives. An environment override is checked both before asking and when a
 * value is applied.
 */
#include "system/DesktopAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>
#include <cstdlib>

#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "system/DBusReceiver.h"
#include "system/PortalRequest.h"

namespace nuvra::app::DesktopAppearance {

namespace {

const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Long enough for a portal that D-Bus starts on the first call (about a second).
constexpr int answerTimeoutMs = 5000;

// A variable that is set but empty counts as not set, so the desktop is still followed.
bool forcedByEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

bool followsScheme() { return !forcedByEnvironment("NUVRA_APPEARANCE"); }
bool followsAnimations() { return !forcedByEnvironment("NUVRA_REDUCED_MOTION"); }

// One setting's value, from the first answer or a later change.
void apply(const QString& group, const QString& key, const QVariant& value) {
    if (group == appearanceGroup && key == colorSchemeKey && followsScheme()) {
        // 0 no preference, 1 dark, 2 light.
        bool ok = false;
        // A value that does not convert to a number, or one above 2, leaves the theme alone; both
        // 0 and 2 make it light.
        const uint scheme = value.toUInt(&ok);
        if (ok && scheme <= 2) Theme::setDark(scheme == 1);
    } else if (group == interfaceGroup && key == animationsKey && followsAnimations()) {
        // The desktop says whether animations are on, Motion whether they are reduced, hence the
        // negation. A value of another type is ignored.
        if (value.typeId() == QMetaType::Bool) Motion::setReducedMotion(!value.toBool());
    }
}

void read(const QDBusConnection& bus, const QString& group, const QString& key) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(Portal::service, Portal::path, settingsInterface, QStringLiteral("Read"));
    message << group << key;
    // The watcher has no parent and lives until its finished signal, which also comes with an
    // error when the time runs out; the handler then deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, answerTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [group, key](QDBusPendingCallWatcher* answer) {
                         // The group and key are captured by value because read() has long
                         // returned when this runs.
                         const QDBusMessage reply = answer->reply();
                         if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                             apply(group, key, unwrap(reply.arguments().constFirst()));
                         answer->deleteLater();
                     });
}

}  // namespace

QVariant unwrap(const QVariant& value) {
    QVariant inner = value;
    // Two layers at most: a variant holding a variant holding 1 gives 1, and so does a single
    // wrapping. A plain value passes through unchanged.
    for (int depth = 0; depth < 2 && inner.canConvert<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    return inner;
}

void follow(const QDBusConnection& bus) {
    if (!bus.isConnected() || (!followsScheme() && !followsAnimations())) return;
    // Subscribed before asking, so a change made while the question travels is not missed. The receiver
    // lives as long as the application; Qt hands it the signal only when the portal's owner sent it.
    auto* changes = new DBusReceiver([](const QDBusMessage& signal) {
        const QVariantList arguments = signal.arguments();
        // The three arguments are group, key and value, matching the "ssv" signature subscribed to
        // below.
        if (signal.type() != QDBusMessage::SignalMessage || arguments.size() != 3) return;
        apply(arguments[0].toString(), arguments[1].toString(), unwrap(arguments[2]));
    });
    // The application object becomes the owner, since no pointer to the receiver is kept after
    // this function returns.
    changes->setParent(QCoreApplication::instance());
    // subscribe() needs a non-const connection; a copy of a QDBusConnection refers to the same bus
    // connection.
    QDBusConnection connection = bus;
    changes->subscribe(connection, Portal::service, Portal::path, settingsInterface, QStringLiteral("SettingChanged"),
                       QStringLiteral("ssv"));
    // Each setting is asked for only when no variable overrides it. The subscription covers both,
    // so apply() has to filter again.
    if (followsScheme()) read(bus, appearanceGroup, colorSchemeKey);
    if (followsAnimations()) read(bus, interfaceGroup, animationsKey);
}

}  // namespace nuvra::app::DesktopAppearance
