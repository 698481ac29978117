#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QStringList>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "EventLoopWait.h"
#include "SessionBus.h"
#include "settings/Shortcut.h"
#include "system/HotKey.h"
#include "system/HotKeyPortal.h"
#include "system/PortalShortcut.h"
#include "system/PortalStandIn.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;
using test::PortalStandIn;
using test::WaylandSession;

// The name under which the application binds its shortcut. The bind request must carry it, and the
// portal's activations are matched by it.
const QString shortcutId = QStringLiteral("open-search");

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test running.
#define REQUIRE_BUS() \
    if (!nuvra::test::SessionBus::shared()) GTEST_SKIP() << "no session bus: dbus-daemon is missing or did not start"

// The default shortcut registered on a Wayland session, counting its presses and keeping its failure.
struct Registration {
    int presses = 0;
    int lateFailures = 0;
    std::optional<std::string> failure;
    // Declared last and therefore destroyed first, while the counters and the text that its
    // callbacks write to still exist.
    std::unique_ptr<HotKey> hotKey;

    // The Wayland session is local, so it lasts only while the hot key is created. The callbacks
    // hold this, so the object must stay where it was built; the tests keep it as a local
    // variable.
    Registration() {
        WaylandSession wayland;
        std::string why;
        hotKey = HotKey::create(
            Shortcut::defaultKeyCode, Shortcut::defaultModifiers, [this] { ++presses; }, &why);
        // A failure can come two ways: at once, through why with no hot key, or later through
        // onFailure. Both end in failure, but only the later ones are counted in lateFailures.
        if (hotKey)
            hotKey->onFailure = [this](const std::string& late) {
                failure = late;
                ++lateFailures;
            };
        else
            failure = why;
    }
};

TEST(HotKeyPortalTest, TriggersUseTheShortcutsFormatsModifierAndKeyNames) {
    struct Case {
        uint32_t keyCode;
        uint32_t modifiers;
        std::optional<std::string> trigger;
    };
    // The modifiers come out in a fixed order whatever order they are given in: ctrl | alt becomes
    // "ALT+CTRL+space". Index 4 of the function keys is F5, as counting starts at 0. A code
    // without a key gives no trigger at all instead of one with modifiers only.
    const Case cases[] = {
        {.keyCode = Shortcut::defaultKeyCode, .modifiers = Shortcut::defaultModifiers, .trigger = "LOGO+SHIFT+f"},
        {.keyCode = 49, .modifiers = Shortcut::ctrl | Shortcut::alt, .trigger = "ALT+CTRL+space"},
        {.keyCode = Shortcut::functionKeys()[4], .modifiers = Shortcut::alt, .trigger = "ALT+F5"},
        {.keyCode = 36, .modifiers = Shortcut::super, .trigger = "LOGO+Return"},
        {.keyCode = 10, .modifiers = Shortcut::ctrl, .trigger = std::nullopt},  // no key has code 10
    };
    for (const Case& c : cases) EXPECT_EQ(portalTrigger(c.keyCode, c.modifiers), c.trigger) << c.keyCode;
}

TEST(HotKeyPortalTest, TheBoundShortcutCallsTheHandlerWhenThePortalActivatesIt) {
    REQUIRE_BUS();
    PortalStandIn portal({});
    ASSERT_TRUE(portal.running());
    Registration registration;
    ASSERT_TRUE(registration.hotKey) << *registration.failure;
    EXPECT_TRUE(registration.hotKey->registered());
    // The bind request follows later through the event loop, so a hot key that exists does not yet
    // mean that the portal was asked to bind it.
    ASSERT_TRUE(waitFor([&] { return !portal.calls(QStringLiteral("BindShortcuts")).empty(); }));

    const PortalStandIn::Call bind = portal.calls(QStringLiteral("BindShortcuts")).front();
    ASSERT_EQ(bind.arguments.size(), 4);
    EXPECT_EQ(bind.arguments[0].value<QDBusObjectPath>().path(), portal.sessionPath());
    // The list of shortcuts arrives still packed as a D-Bus argument, and qdbus_cast unpacks it
    // into the typed list.
    const PortalShortcuts shortcuts = qdbus_cast<PortalShortcuts>(bind.arguments[1]);
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0].id, shortcutId);
    EXPECT_EQ(shortcuts[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("LOGO+SHIFT+f"));
    EXPECT_FALSE(shortcuts[0].properties.value(QStringLiteral("description")).toString().isEmpty());

    // Only the portal speaks for the desktop, and only about our session and our shortcut. Each of these
    // goes out before the genuine one, and signals reach the client in the order sent.
    struct Impostor {
        const char* what;
        PortalStandIn::From from;
        QString session;
        QString id;
    };
    const Impostor impostors[] = {
        {"another client", PortalStandIn::From::otherClient, portal.sessionPath(), shortcutId},
        {"another session", PortalStandIn::From::portal, portal.sessionPath() + QStringLiteral("_other"), shortcutId},
        {"another shortcut", PortalStandIn::From::portal, portal.sessionPath(), QStringLiteral("other")},
    };
    for (const Impostor& impostor : impostors) {
        portal.activate(impostor.session, impostor.id, impostor.from);
        portal.activate(portal.sessionPath(), shortcutId);
        const int before = registration.presses;
        ASSERT_TRUE(waitFor([&] { return registration.presses > before; })) << impostor.what;
        // Two activations went out and one press may count. Waiting for more presses than before
        // would not tell them apart, so the exact number is checked as well.
        EXPECT_EQ(registration.presses, before + 1) << impostor.what;
    }
    EXPECT_FALSE(registration.failure);
}

TEST(HotKeyPortalTest, ARefusalAfterCreateIsReportedOnceAndClosesTheSession) {
    REQUIRE_BUS();
    struct Case {
        const char* what;
        PortalStandIn::Behaviour behaviour;
        const char* reason;
    };
    // In the portal's answers 0 is success, 1 means the user declined and 2 that it ended in some
    // other way. So 1 must be worded as "declined", while 2 is reported with its number, as
    // "response 2".
    const Case cases[] = {
        {"session declined", {.createResponse = 1}, "declined"},
        {"binding declined", {.bindResponse = 1}, "declined"},
        {"binding failed", {.bindResponse = 2}, "response 2"},
        {"session closed by the desktop", {.closeAfterBinding = true}, "closed"},
        // Declined by the desktop; a forged success sent ahead of its answer must not count.
        {"answer forged by another client", {.createResponse = 1, .otherClientAnswersFirst = true}, "declined"},
    };
    for (const Case& c : cases) {
        PortalStandIn portal(c.behaviour);
        ASSERT_TRUE(portal.running());
        Registration registration;
        // The hot key exists even in the cases where the session is declined: create() does not
        // wait for the desktop's answer, and the refusal comes afterwards.
        ASSERT_TRUE(registration.hotKey) << c.what;
        ASSERT_TRUE(waitFor([&] { return registration.failure.has_value(); })) << c.what;
        EXPECT_NE(registration.failure->find(c.reason), std::string::npos) << c.what << ": " << *registration.failure;
        EXPECT_FALSE(registration.hotKey->registered()) << c.what;
        // Gives a second report the chance to arrive before the count is checked; without this, a
        // failure reported twice could go unnoticed.
        portal.sync();
        QCoreApplication::processEvents();
        EXPECT_EQ(registration.lateFailures, 1) << c.what;

        registration.hotKey.reset();
        portal.sync();
        const std::vector<PortalStandIn::Call> closes = portal.calls(QStringLiteral("Close"));
        // The hot key is gone by now, so its destructor has had its turn too. Failure and
        // destruction together must send a single Close, for the session's own path.
        ASSERT_EQ(closes.size(), 1u) << c.what;
        EXPECT_EQ(closes[0].path, portal.sessionPath()) << c.what;
    }
}

TEST(HotKeyPortalTest, WithoutTheInterfaceRegistrationFailsAtOnceAndPointsToTheDesktopSettings) {
    REQUIRE_BUS();
    // Two ways to lack the interface: no portal on the bus at all, and a portal that runs without
    // global shortcuts. Both must give no hot key and a message that names the command to bind in
    // the desktop's own settings.
    for (const bool portalRuns : {false, true}) {
        std::optional<PortalStandIn> portal;
        if (portalRuns) portal.emplace(PortalStandIn::Behaviour{.globalShortcuts = false});
        Registration registration;
        EXPECT_FALSE(registration.hotKey) << portalRuns;
        ASSERT_TRUE(registration.failure) << portalRuns;
        EXPECT_NE(registration.failure->find("nuvra --show"), std::string::npos) << *registration.failure;
    }
}

TEST(HotKeyPortalTest, UnregisteringClosesTheSessionAndAPendingRequestOnce) {
    REQUIRE_BUS();
    for (const bool answered : {true, false}) {
        // With 0 the portal confirms the binding; with no value it never answers, so the request
        // is still open when the hot key is unregistered.
        PortalStandIn portal({.bindResponse = answered ? std::optional<uint32_t>(0) : std::nullopt});
        ASSERT_TRUE(portal.running());
        Registration registration;
        ASSERT_TRUE(registration.hotKey);
        ASSERT_TRUE(waitFor([&] { return !portal.calls(QStringLiteral("BindShortcuts")).empty(); }));
        // The Response, if any, is handled before the hot key goes.
        portal.sync();
        QCoreApplication::processEvents();

        // Unregistered twice and then destroyed: three chances to close the session, of which just
        // one may reach the portal.
        registration.hotKey->unregister();
        EXPECT_FALSE(registration.hotKey->registered());
        registration.hotKey->unregister();
        registration.hotKey.reset();
        portal.sync();
        QStringList closed;
        for (const PortalStandIn::Call& close : portal.calls(QStringLiteral("Close"))) closed << close.path;
        // A binding still waiting for the desktop is called off too, which ends any dialog it opened.
        QStringList expected;
        // The order counts, as the lists are compared whole: the open request is closed first,
        // then the session it belongs to. With an answer, the request is over and the session's
        // path stands alone.
        if (!answered) expected << portal.requestPath(QStringLiteral("BindShortcuts"));
        expected << portal.sessionPath();
        EXPECT_EQ(closed, expected) << answered;
        // Giving up the shortcut on purpose is not a failure, so onFailure must stay silent even
        // when the binding was still open.
        EXPECT_FALSE(registration.failure) << answered;
    }
}

}  // namespace
}  // namespace nuvra::app
