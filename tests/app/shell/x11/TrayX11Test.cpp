/*
 * Checks StatusMenu against an X server in both situations it can meet: no tray host running, and
 * a real one started for the test. The helper asks the server directly over its own xcb
 * connection, so its answer does not depend on Qt. Both tests skip when there is no server, and
 * the second also needs the trayer program.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/StatusMenu.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app {
namespace {

// Whether a tray host owns the system tray selection of screen 0 on the test's server.
bool trayHostRunning() {
    xcb_connection_t* connection = xcb_connect(test::xserver()->display().c_str(), nullptr);
    const char* name = "_NET_SYSTEM_TRAY_S0";
    // With only_if_exists at 0 the atom is created when absent, so a null reply means the request
    // failed, not that no tray exists.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    bool owned = false;
    if (atom) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        // A selection nobody holds still yields a reply, with XCB_NONE as its owner.
        owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        std::free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

TEST(TrayX11Test, WithoutATrayHostTheMenuSaysSoAndGoesOn) {
    if (!test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start";
    StatusMenu menu({}, {});
    EXPECT_FALSE(menu.showInTray());
}

TEST(TrayX11Test, TheIconSitsInARealTrayAndCarriesTheMenu) {
    if (!test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start";
    if (!test::installed("trayer")) GTEST_SKIP() << "trayer is not installed";
    const pid_t trayer = test::spawn(
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "28"});
    ASSERT_GT(trayer, 0);
    // The spawned host claims the selection in its own time, so poll for up to 5 seconds before
    // building the menu.
    QElapsedTimer clock;
    clock.start();
    while (!trayHostRunning() && clock.elapsed() < 5000) QThread::msleep(20);
    ASSERT_TRUE(trayHostRunning()) << "trayer did not take the tray selection";

    StatusMenu menu({}, {});
    EXPECT_TRUE(menu.showInTray());
    ASSERT_NE(menu.trayIcon(), nullptr);
    EXPECT_TRUE(menu.trayIcon()->isVisible());
    EXPECT_EQ(menu.trayIcon()->contextMenu(), menu.menu());
    // The host embeds the icon: it gets a place on the screen.
    clock.restart();
    // Geometry depends on X events, so sleeping alone is not enough: Qt must process them between
    // checks.
    while (menu.trayIcon()->geometry().isEmpty() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    EXPECT_FALSE(menu.trayIcon()->geometry().isEmpty());
    test::stop(trayer);
}

}  // namespace
}  // namespace nuvra::app
