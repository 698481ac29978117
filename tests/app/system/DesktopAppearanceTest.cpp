/*
 * Checks that the desktop's colour scheme and animation setting, read over D-Bus, end up in the
 * application's Theme and Motion. A DBusRecorder plays the settings portal on a test session bus:
 * one test varies its answers to Read, the other sends SettingChanged signals after the first
 * answers. Theme and Motion are shared by the whole process, so the tests set them to a known
 * state before calling follow() and put fixed values back at the end. Replies arrive through the
 * event loop, so results are waited for, not read at once.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#include <cstdlib>
#include <optional>
#include <string>

#include "EventLoopWait.h"
#include "SessionBus.h"
#include "chrome/Motion.h"
#include "chrome/Theme.h"
#include "system/DBusRecorder.h"
#include "system/DesktopAppearance.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// Puts a value into D-Bus variants, one inside the other. wrapped(1u, 2) is a variant holding a
// variant holding 1, the double wrapping that the portal's Read returns; 0 times gives the value
// back as it is.
QVariant wrapped(const QVariant& value, int times) {
    QVariant result = value;
    for (int i = 0; i < times; ++i) result = QVariant::fromValue(QDBusVariant(result));
    return result;
}

// Keeps the environment variables a test changes and puts them back.
class Environment {
public:
    // The value is copied because the text getenv points to may go away with the next setenv. An
    // unset variable leaves saved_ empty, which differs from one set to an empty string, and the
    // destructor unsets it again.
    explicit Environment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~Environment() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(DesktopAppearanceTest, TheSettingsPortalsSchemeAndAnimationSwitchReachTheThemeAndMotion) {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    // Must come before the first setenv or unsetenv, or the changed values would be the ones
    // saved. The destructors also run when an ASSERT leaves the test early.
    Environment appearance("NUVRA_APPEARANCE"), motion("NUVRA_REDUCED_MOTION");
    unsetenv("NUVRA_REDUCED_MOTION");
    struct Case {
        const char* what;
        QVariant scheme, animations;   // the replies' first arguments; invalid: the portal answers an error
        const char* forcedAppearance;  // NUVRA_APPEARANCE, or nullptr
        bool darkBefore, dark, reducedBefore, reduced;
    };
    // Where a change is expected, the state before is its opposite, so a pass cannot come from the
    // old value. Scheme 1 is dark, 2 light and 0 no preference. Animations turn around on the way:
    // false from the portal means reduced motion is true.
    const Case cases[] = {
        {"a dark desktop without animations, as Read answers", wrapped(1u, 2), wrapped(false, 2), nullptr, false, true,
         false, true},
        {"a light desktop, wrapped once", wrapped(2u, 1), wrapped(true, 1), nullptr, true, false, true, false},
        {"no preference is light", wrapped(0u, 2), wrapped(true, 2), nullptr, true, false, true, false},
        {"values of another kind change nothing", wrapped(QStringLiteral("dark"), 2), wrapped(1u, 2), nullptr, false,
         false, false, false},
        {"an unknown scheme changes nothing", wrapped(7u, 2), {}, nullptr, true, true, true, true},
        {"a portal without these settings changes nothing", {}, {}, nullptr, true, true, false, false},
        {"the environment's appearance wins", wrapped(1u, 2), wrapped(false, 2), "light", false, false, false, true},
    };
    for (const Case& c : cases) {
        // A new portal for each case. Its destructor closes the connection, which frees the
        // service name for the next one to register.
        test::DBusRecorder portal(QString::fromStdString(bus->address()),
                                  QStringLiteral("org.freedesktop.portal.Desktop"),
                                  QStringLiteral("/org/freedesktop/portal/desktop"));
        ASSERT_TRUE(portal.registered());
        // Read carries the group and the key, so argument 1 tells the two questions apart. An
        // invalid value in the case becomes a D-Bus error, as from a portal that does not know the
        // setting.
        portal.answer = [&](const QDBusMessage& call) {
            const QVariant value =
                call.arguments().value(1).toString() == QLatin1String("color-scheme") ? c.scheme : c.animations;
            if (!value.isValid())
                return call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                             QStringLiteral("Requested setting not found"));
            return call.createReply(QVariantList{value});
        };
        if (c.forcedAppearance)
            setenv("NUVRA_APPEARANCE", c.forcedAppearance, 1);
        else
            unsetenv("NUVRA_APPEARANCE");
        Theme::setDark(c.darkBefore);
        Motion::setReducedMotion(c.reducedBefore);
        DesktopAppearance::follow(QDBusConnection::sessionBus());
        // A forced appearance leaves nothing to ask about the scheme, so only the animation
        // question is sent: one call instead of two.
        const size_t asked = c.forcedAppearance ? 1 : 2;
        ASSERT_TRUE(waitFor([&] { return portal.calls.size() == asked; })) << c.what;
        // A change shows when its reply has come; a change that must not happen is given a moment.
        waitFor([&] { return Theme::dark() == c.dark && Motion::reducedMotion() == c.reduced; });
        nuvra::test::settle(100);
        for (const test::DBusRecorder::Call& call : portal.calls) {
            EXPECT_EQ(call.interface, QStringLiteral("org.freedesktop.portal.Settings")) << c.what;
            EXPECT_EQ(call.member, QStringLiteral("Read")) << c.what;
        }
        EXPECT_EQ(Theme::dark(), c.dark) << c.what;
        EXPECT_EQ(Motion::reducedMotion(), c.reduced) << c.what;
    }
    Theme::setDark(false);
    Motion::setReducedMotion(true);
}

// Builds the signal with its value wrapped once, as the signal's single variant argument, unlike
// the double wrapping of Read. The message names no sender; the bus adds that from the connection
// it is sent on, so the same message can come from the portal or from a stranger.
QDBusMessage settingChanged(const QString& group, const QString& key, const QVariant& value) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    return signal;
}

TEST(DesktopAppearanceTest, ChangesThePortalAnnouncesAreFollowedAndOnlyThePortals) {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start";
    Environment appearance("NUVRA_APPEARANCE"), motion("NUVRA_REDUCED_MOTION");
    unsetenv("NUVRA_APPEARANCE");
    unsetenv("NUVRA_REDUCED_MOTION");
    const QString address = QString::fromStdString(bus->address());
    test::DBusRecorder portal(address, QStringLiteral("org.freedesktop.portal.Desktop"),
                              QStringLiteral("/org/freedesktop/portal/desktop"));
    ASSERT_TRUE(portal.registered());
    // Answers light and animations on, the opposite of the state set before follow(), so the
    // arrival of both answers can be seen.
    portal.answer = [](const QDBusMessage& call) {
        const bool scheme = call.arguments().value(1).toString() == QLatin1String("color-scheme");
        return call.createReply(QVariantList{wrapped(scheme ? QVariant(2u) : QVariant(true), 2)});
    };
    // Another program on the bus that is not the portal.
    test::DBusRecorder stranger(address, QStringLiteral("org.example.Stranger"), QStringLiteral("/org/example"));
    ASSERT_TRUE(stranger.registered());

    Theme::setDark(true);
    Motion::setReducedMotion(true);
    DesktopAppearance::follow(QDBusConnection::sessionBus());
    // The signals must wait for this. A first answer still on its way could otherwise arrive after
    // a signal and overwrite the newer value.
    ASSERT_TRUE(waitFor([] { return !Theme::dark() && !Motion::reducedMotion(); })) << "the first answers";

    const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
    const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
    ASSERT_TRUE(portal.emitSignal(settingChanged(appearanceGroup, QStringLiteral("color-scheme"), 1u)));
    EXPECT_TRUE(waitFor([] { return Theme::dark(); })) << "the desktop turned dark";
    // Says light while the portal has just said dark. If it were followed, Theme::dark() would be
    // false at the check below.
    ASSERT_TRUE(stranger.emitSignal(settingChanged(appearanceGroup, QStringLiteral("color-scheme"), 2u)));
    ASSERT_TRUE(portal.emitSignal(settingChanged(interfaceGroup, QStringLiteral("enable-animations"), false)));
    EXPECT_TRUE(waitFor([] { return Motion::reducedMotion(); })) << "animations switched off";
    // The stranger's signal went out before the portal's last one, so it has been seen by now.
    EXPECT_TRUE(Theme::dark()) << "a signal from another program is not the desktop's";
    // Leaves the shared state as the test above does, so tests that run later do not depend on
    // which of the two ran last.
    Theme::setDark(false);
    Motion::setReducedMotion(true);
}

}  // namespace
}  // namespace nuvra::app
