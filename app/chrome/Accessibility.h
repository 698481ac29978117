#pragma once

#include <QAccessible>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace nuvra::app {

// A widget that paints what it shows (rows, a status line) and builds its own accessible interface
// for it. Qt asks only when an assistive technology or an accessibility event needs the interface,
// so nothing is built while no screen reader listens.
class AccessibleView {
public:
    virtual ~AccessibleView() = default;
    virtual QAccessibleInterface* createAccessible() = 0;
};

namespace Accessibility {

// Installs the factory that answers for AccessibleViews and for widgets given a role. The widgets that
// need it call it, so every program that makes them (the application, tests, benchmarks) has it; Qt
// asks the factory installed last first, so it comes before Qt's own for the classes it knows.
void install();

// Gives a painted widget the role of what it shows (static text, a notification) instead of Qt's
// generic client area. Set before anything asks for the widget's interface.
void setRole(QWidget* widget, QAccessible::Role role);

// Sends `type` about `iface` when assistive technology listens; nothing otherwise.
void notify(QAccessibleInterface* iface, QAccessible::Event type);

}  // namespace Accessibility
}  // namespace nuvra::app
