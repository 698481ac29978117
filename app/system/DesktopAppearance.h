#pragma once

class QDBusConnection;
class QVariant;

namespace nuvra::app {

// The desktop's colour scheme and animation switch, from the settings portal
// (org.freedesktop.portal.Settings). Qt 6.4's Fusion palette stays light whatever the desktop says, so
// the application asks the portal itself.
namespace DesktopAppearance {

// Asks the portal on `bus` without waiting and applies each answer when it comes, then every change
// the portal announces (SettingChanged): a dark scheme makes the theme dark, animations switched off
// reduce motion. NUVRA_APPEARANCE and NUVRA_REDUCED_MOTION,
// when set, win over the desktop. No portal, no answer or an unknown value leaves things as they are.
void follow(const QDBusConnection& bus);

// The setting's value inside a Read reply, which wraps it in a variant once more than ReadOne does;
// some portals answer Read with a single wrapping, so both are accepted.
QVariant unwrap(const QVariant& value);

}  // namespace DesktopAppearance
}  // namespace nuvra::app
