/*
 * Answers Qt's requests for accessible interfaces through one factory: setRole leaves a role on
 * the widget as a dynamic property, and the factory reads it back when Qt asks.
 */
#include "chrome/Accessibility.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace nuvra::app {

namespace {

constexpr const char* roleProperty = "nuvraAccessibleRole";

// An AccessibleView's own interface wins over a role set on the same object. Null leaves the
// object to the factories installed earlier.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<AccessibleView*>(object)) return view->createAccessible();
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        const QVariant role = widget->property(roleProperty);
        if (role.isValid()) return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
    }
    return nullptr;
}

}  // namespace

void Accessibility::install() {
    // The static's initialiser runs once, so a call from every setRole costs nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void Accessibility::setRole(QWidget* widget, QAccessible::Role role) {
    install();
    widget->setProperty(roleProperty, static_cast<int>(role));
}

void Accessibility::notify(QAccessibleInterface* iface, QAccessible::Event type) {
    if (!iface || !QAccessible::isActive()) return;
    QAccessibleEvent event(iface, type);
    QAccessible::updateAccessibility(&event);
}

}  // namespace nuvra::app
