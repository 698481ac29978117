#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <vector>

#include "EventLoopWait.h"
#include "SessionBus.h"
#include "TempTree.h"
#include "live/IndexManager.h"
#include "panel/LivePanel.h"
#include "panel/ResultsView.h"
#include "panel/SearchField.h"
#include "panel/SearchPanel.h"
#include "panel/SearchViewController.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "shell/AppDelegate.h"
#include "shell/TestApplication.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// A user types in the desktop's search while typing in the panel too: the overview's calls, a burst of
// them per keystroke, all get their answer, the last one the right one, and the panel keeps up.
TEST(BusBurstTest, ABurstOfOverviewCallsWhileThePanelTypesIsAnsweredAndThePanelKeepsItsResults) {
    nuvra::test::SessionBus* bus = nuvra::test::SessionBus::shared();
    if (!bus || !bus->running()) GTEST_SKIP() << "no private session bus";
    test::TestApplication launched;
    for (int k = 0; k < 300; ++k) launched.home.write("tree/misc/note-" + std::to_string(k) + ".txt", "x");
    launched.home.write("tree/docs/report final.pdf", "x");
    launched.home.write("tree/docs/report draft.pdf", "x");
    AppDelegate& app = launched.launch();
    ASSERT_TRUE(waitFor([&] { return app.manager() && app.manager()->store(); }, 10000));
    app.showSearch();

    // Another connection than the application's, as the shell is another process.
    QDBusConnection shell = QDBusConnection::connectToBus(QString::fromStdString(bus->address()), "shell");
    ASSERT_TRUE(shell.isConnected());
    std::vector<QDBusPendingCall> calls;
    const QString typed = "report final";
    QWidget* input = app.panel().controller().searchField()->input();
    for (qsizetype n = 1; n <= typed.size(); ++n) {
        const QStringList terms = typed.left(n).split(' ', Qt::SkipEmptyParts);
        for (int k = 0; k < 25; ++k) {
            QDBusMessage call =
                QDBusMessage::createMethodCall("com.brindle.Nuvra", "/com/brindle/Nuvra/SearchProvider",
                                               "org.gnome.Shell.SearchProvider2", "GetInitialResultSet");
            call << terms;
            calls.push_back(shell.asyncCall(call, 20000));
        }
        test::type(input, typed.mid(n - 1, 1));
        nuvra::test::settle(5);
    }
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QDBusPendingCall& call : calls)
                if (!call.isFinished()) return false;
            return true;
        },
        30000));
    for (const QDBusPendingCall& call : calls) {
        EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    }
    // Superseded calls are answered with nothing; the last one with the report.
    EXPECT_EQ(calls.back().reply().arguments().value(0).toStringList().size(), 1);
    EXPECT_TRUE(waitFor([&] { return app.panel().controller().results()->rowCount() == 1; }));

    // The overview's "more results" opens the panel on its terms, searched.
    app.panel().hidePanel(PanelSource::menu);
    QDBusMessage launch = QDBusMessage::createMethodCall("com.brindle.Nuvra", "/com/brindle/Nuvra/SearchProvider",
                                                         "org.gnome.Shell.SearchProvider2", "LaunchSearch");
    launch << QStringList{"draft", "pdf"} << 0u;
    shell.asyncCall(launch);
    EXPECT_TRUE(waitFor([&] {
        return app.panel().isVisible() && app.panel().controller().searchField()->text() == "draft pdf" &&
               app.panel().controller().results()->rowCount() == 1;
    }));
}

}  // namespace
}  // namespace nuvra::app
