/*
 * Teaches QtDBus to write and read a shortcut as the structure (sa{sv}), and registers both the
 * element and its list for use in messages.
 */
#include "system/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <mutex>

namespace nuvra::app {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order the writer puts them, id before properties; the two operators must
// change together.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
    });
}

}  // namespace nuvra::app
