#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

class QDBusArgument;

namespace nuvra::app {

// One element of the GlobalShortcuts portal's a(sa{sv}) lists: a shortcut's id and its properties,
// "description" and "preferred_trigger" on the way to the desktop, "trigger_description" on the way back.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcuts = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// Makes the list marshallable as a(sa{sv}), in either direction; the first call registers, the others
// return at once.
void registerPortalShortcutTypes();

}  // namespace nuvra::app

Q_DECLARE_METATYPE(nuvra::app::PortalShortcut)
