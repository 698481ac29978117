/*
 * Starts the real application in a temporary home and checks what it answers on the bus to a
 * desktop search provider client, a runner client and the command line. A planted tree with known
 * names, sizes and dates is indexed, and the command line's output serves as the yardstick for the
 * ranking the other two must show. Opened files are observed through the recording opener in the
 * home, and panel and welcome through the application's log. The later tests cover malformed calls
 * and a start by the bus, before the user has finished the welcome.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QProcess>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BusProcess.h"
#include "EventLoopWait.h"
#include "SessionBus.h"

// The real application on the test process's private session bus, asked through each face as the
// desktop's search and nuvra-cli ask it.

namespace nuvra::app {
namespace {

using test::AppProcess;
using test::BusHome;
using test::callService;
using test::CliOutcome;
using test::runCli;
using test::waitFor;

// Three faces of one service, each an object path with its interface. They belong together in
// pairs: the malformed calls below use the runner's interface on the provider's path and expect an
// error.
const QString providerPath = "/com/brindle/Nuvra/SearchProvider";
const QString providerInterface = "org.gnome.Shell.SearchProvider2";
const QString runnerPath = "/com/brindle/Nuvra/Runner";
const QString runnerInterface = "org.kde.krunner1";
const QString searchPath = "/com/brindle/Nuvra";
const QString searchInterface = "com.brindle.Nuvra.Search1";

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself;
// inside a helper it would leave only the helper.
#define REQUIRE_BUS()                                                          \
    do {                                                                       \
        test::SessionBus* bus = test::SessionBus::shared();                    \
        if (!bus || !bus->running()) GTEST_SKIP() << "no private session bus"; \
    } while (0)

void setModified(const std::string& path, time_t seconds) {
    // Access and modification time get the same whole second, which keeps the dates independent of
    // when the test runs.
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

// A small tree with what the options tell apart: kinds, sizes, dates, a Chinese folder for pinyin,
// names that tie on relevance.
void plantTree(const BusHome& home) {
    // No two files share a size, so sorting these files by size has a single right order.
    const std::pair<const char*, size_t> files[] = {
        {"docs/report final.pdf", 3000},
        {"docs/report-2023.txt", 10},
        {"docs/invoice_2023.xlsx", 700},
        {"docs/old/report.md", 1},
        {"报告/季度总结.txt", 50},
        {"photos/cat.jpg", 120000},
        {"photos/report cover.png", 4000},
        {"code/report.cpp", 200},
        {"code/main.cpp", 90},
        {"reports/a.txt", 5},
        {"reports/b.txt", 6},
        {"archive/report.zip", 999},
    };
    // Each file is dated three days after the one before it, and the step is added before use: the
    // first gets 1'600'000'000 + 259'200 = 1'600'259'200.
    time_t when = 1'600'000'000;
    for (const auto& [name, size] : files) {
        const std::string path = home.dir.write("home/tree/" + std::string(name), std::string(size, 'x'));
        setModified(path, when += 86'400 * 3);
    }
}

// The application on `home`, running on the index file `db` (loaded when it exists) and ready.
std::unique_ptr<AppProcess> startApp(const BusHome& home, const std::string& db) {
    auto app = std::make_unique<AppProcess>(
        home, QStringList{"--root", QString::fromStdString(home.tree()), "--db", QString::fromStdString(db)});
    // Two separate signs of readiness: the log tells that the index can be searched, the name on
    // the bus that calls will arrive. Each wait lasts up to ten seconds.
    if (!app->logged("index state=ready") || !app->onBus()) {
        ADD_FAILURE() << "the application did not come up: " << app->log();
        // The failure is already recorded with the log; the null lets the caller's ASSERT_TRUE end
        // the test before it calls a missing service.
        return nullptr;
    }
    return app;
}

// Gives each test its own home, tree and index paths, so files made, deleted or opened by one are
// not seen by another.
class BusServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plantTree(home_);
        // Has to be on disk before the application starts. The start tests at the end leave it
        // out, and there the application answers searches with nothing.
        home_.finishedOnboarding();
    }

    // The index file the command line loads with --no-app, and a copy of it the application loads:
    // the same entries under the same ids on both sides.
    void indexBoth() {
        const CliOutcome index = runCli(
            home_, {"index", "--root", QString::fromStdString(home_.tree()), "--db", QString::fromStdString(fileDb_)});
        // The copy below needs a finished index file, so the command line has to have ended
        // successfully first.
        ASSERT_EQ(index.status, 0) << index.err.toStdString();
        std::filesystem::copy_file(fileDb_, appDb_);
    }

    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both paths are made from it.
    BusHome home_;
    const std::string fileDb_ = home_.dir.path("file.nuvra");
    const std::string appDb_ = home_.dir.path("app.nuvra");
};

// Asks each question twice, once of the running application and once of the file, and compares
// exit status, output bytes and the count in the summary. Equal ids on both sides matter for
// results that tie on all else.
TEST_F(BusServiceTest, TheCommandLinePrintsFromTheApplicationExactlyWhatItPrintsFromTheFile) {
    REQUIRE_BUS();
    indexBoth();
    std::unique_ptr<AppProcess> app = startApp(home_, appDb_);
    ASSERT_TRUE(app);
    // Without the file, a command line that did not reach the application would fail with "no index":
    // every row below is an answer of the application's.
    std::filesystem::remove(appDb_);

    // Covers sorting in both directions, filters, limits including 0, output formats, pinyin,
    // wildcards and exclusion. In the row that begins with "--", the rest is a query although it
    // starts with a dash.
    const QStringList rows[] = {
        {"report"},
        {"report", "--sort", "name"},
        {"report", "--sort", "name", "--descending"},
        {"report", "--sort", "size"},
        {"report", "--sort", "size", "--ascending"},
        {"report", "--sort", "modified"},
        {"report", "--kind", "document"},
        {"report", "--kind", "folder"},
        {"report", "--limit", "2"},
        {"report", "--limit", "0"},
        {"report", "--count"},
        {"report", "--print0"},
        {"report", "--long"},
        {"report", "--long", "--sort", "size", "--print0", "--limit", "3"},
        {"baogao"},
        {"baogao", "--no-pinyin"},
        {"*.cpp"},
        {"report", "!code"},
        {"2023"},
        {"--", "-nothing-like-this"},
        {"t"},
    };
    for (const QStringList& row : rows) {
        SCOPED_TRACE(row.join(' ').toStdString());
        // The database path only tells the application which index is meant; the file behind it
        // has been removed by now.
        const CliOutcome live = runCli(home_, QStringList{"search", "--db", QString::fromStdString(appDb_)} + row);
        const CliOutcome file =
            runCli(home_, QStringList{"search", "--no-app", "--db", QString::fromStdString(fileDb_)} + row);
        // A row without results has to agree as well: both sides then end with the same status and
        // print nothing different.
        EXPECT_EQ(live.status, file.status) << live.err.toStdString();
        EXPECT_EQ(live.out, file.out);
        // The summary's count; the time differs.
        EXPECT_EQ(live.err.split(' ').value(0), file.err.split(' ').value(0));
    }
    // Chinese dates when the user's language is Chinese, as from the file.
    auto chinese = [](QProcessEnvironment& env) { env.insert("LANG", "zh_CN.UTF-8"); };
    // The lambda runs after the home has set LANG to C.UTF-8, so its Chinese locale wins for this
    // one process. Dates appear only with --long, hence the option.
    const CliOutcome live =
        runCli(home_, {"search", "--long", "--db", QString::fromStdString(appDb_), "report"}, chinese);
    const CliOutcome file =
        runCli(home_, {"search", "--long", "--no-app", "--db", QString::fromStdString(fileDb_), "report"}, chinese);
    EXPECT_EQ(live.out, file.out);
}

// Follows one file made after the start: the application must find it, while the index files on
// disk do not know it. That difference shows which of the two has answered.
TEST_F(BusServiceTest, TheCommandLineFindsFilesMadeSinceTheStartAndLoadsTheFileWhenTheApplicationCannotAnswer) {
    REQUIRE_BUS();
    indexBoth();
    std::unique_ptr<AppProcess> app = startApp(home_, appDb_);
    ASSERT_TRUE(app);
    const QString appDb = QString::fromStdString(appDb_), fileDb = QString::fromStdString(fileDb_);
    const std::string late = home_.dir.write("home/tree/docs/late-arrival.txt", "new");

    CliOutcome found;
    // The application learns of the new file in its own time, so the search is repeated with a
    // fresh command line process until it ends with 0.
    EXPECT_TRUE(waitFor([&] {
        found = runCli(home_, {"search", "--db", appDb, "late-arrival"});
        return found.status == 0;
    }));
    // The whole output is compared: the absolute path and one line end, with no other match.
    EXPECT_EQ(found.out.toStdString(), late + "\n");
    // The same file named another way is the same index.
    const QString dotted = QString::fromStdString(home_.dir.path("./app.nuvra")).replace("/app.nuvra", "/./app.nuvra");
    // Whatever form path() returns, this name keeps a "/./" in it, so comparing the two names as
    // plain text would not find them equal.
    EXPECT_EQ(runCli(home_, {"search", "--db", dotted, "late-arrival"}).status, 0);
    // A symlink shares no file name with its target, so this match needs the link resolved.
    const QString linked = QString::fromStdString(home_.dir.symlink("linked.nuvra", appDb_));
    EXPECT_EQ(runCli(home_, {"search", "--db", linked, "late-arrival"}).status, 0);
    // --no-app, and another index file than the application's, load the file, which has not seen it.
    EXPECT_EQ(runCli(home_, {"search", "--no-app", "--db", appDb, "late-arrival"}).status, 1);
    // Status 1 means that the index was loaded and held no match; an index that cannot be found
    // ends with 2, as the start test shows.
    EXPECT_EQ(runCli(home_, {"search", "--db", fileDb, "late-arrival"}).status, 1);

    // Under a file size limit, a listing too long for standard output ends as the file's search ends it:
    // one line and status 2, not the signal's kill.
    QProcess limited;
    // Started by hand because runCli captures the output through a pipe, and a file size limit
    // acts on regular files only.
    limited.setProcessEnvironment(home_.environment());
    limited.setStandardOutputFile(QString::fromStdString(home_.dir.path("cut-short.txt")));
    limited.setChildProcessModifier([] {
        // Runs in the child between fork and exec, so the limit of 100 bytes binds the command
        // line and not the test process. The listing for "report" is longer than that.
        const rlimit fewBytes{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &fewBytes);
    });
    limited.start(QStringLiteral(NUVRA_CLI_PATH), {"search", "--db", appDb, "report"});
    ASSERT_TRUE(limited.waitForFinished(30000));
    EXPECT_EQ(limited.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(limited.exitCode(), 2);
    // Standard error is a pipe, outside the limit, so the message still arrives whole.
    EXPECT_TRUE(limited.readAllStandardError().startsWith("nuvra-cli: cannot write to standard output: "));

    // Without the application, or without any bus, the file answers as --no-app does, silently.
    const CliOutcome withApp = runCli(home_, {"search", "--db", fileDb, "report"});
    // The answer kept above was asked of an index that is not the application's, so it came from
    // the file already and is a fair measure for the two runs that follow.
    app->stop();
    const CliOutcome alone = runCli(home_, {"search", "--db", fileDb, "report"});
    const CliOutcome noBus = runCli(home_, {"search", "--db", fileDb, "report"},
                                    [](QProcessEnvironment& env) { env.remove("DBUS_SESSION_BUS_ADDRESS"); });
    for (const CliOutcome* outcome : {&alone, &noBus}) {
        EXPECT_EQ(outcome->status, 0);
        EXPECT_EQ(outcome->out, withApp.out);
        // Ending in " ms" and holding a single line end together prove that the summary stands
        // alone, with no warning about the absent service.
        EXPECT_TRUE(outcome->err.endsWith(" ms\n")) << "only the summary: " << outcome->err.toStdString();
        EXPECT_EQ(outcome->err.count('\n'), 1) << outcome->err.toStdString();
    }
}

// The command line's own listing, as the search provider and the runner must rank it.
QStringList cliPaths(const BusHome& home, const QString& db, const QString& query, int limit) {
    const CliOutcome outcome = runCli(home, {"search", "--db", db, "--limit", QString::number(limit), query});
    // Skipping empty parts drops the one after the last line end, so an empty output gives an
    // empty list.
    return QString::fromUtf8(outcome.out).split('\n', Qt::SkipEmptyParts);
}

// An error reply gives an empty list, the same as unknown ids do. The value arrives as an
// undecoded argument and is read into one map per result.
QList<QVariantMap> metas(const QStringList& ids) {
    const QDBusMessage reply = callService(providerPath, providerInterface, "GetResultMetas", {ids});
    QList<QVariantMap> list;
    if (reply.type() == QDBusMessage::ReplyMessage) reply.arguments().value(0).value<QDBusArgument>() >> list;
    return list;
}

// The braces wrap the terms as one argument, a list of strings; without them each term would be an
// argument of its own.
QStringList resultSet(const QStringList& terms) {
    return callService(providerPath, providerInterface, "GetInitialResultSet", {terms})
        .arguments()
        .value(0)
        .toStringList();
}

// Walks through the calls a shell makes in their usual order: find ids, fetch what to show for
// them, narrow the search, activate one, and open the panel.
TEST_F(BusServiceTest, TheSearchProviderAnswersGnomeShellAsTheCommandLineRanks) {
    REQUIRE_BUS();
    std::unique_ptr<AppProcess> app = startApp(home_, appDb_);
    ASSERT_TRUE(app);
    const QString db = QString::fromStdString(appDb_);

    const QStringList ids = resultSet({"report"});
    ASSERT_FALSE(ids.isEmpty());
    // The provider caps its answer at ten ids.
    EXPECT_LE(ids.size(), 10);
    const QList<QVariantMap> found = metas(ids);
    // One description for each id, which the loop below relies on when it reads both lists by the
    // same index.
    ASSERT_EQ(found.size(), ids.size());
    // Limited to the number of ids, so the command line lists exactly the results to compare with.
    const QStringList expected = cliPaths(home_, db, "report", static_cast<int>(ids.size()));
    for (int k = 0; k < found.size(); ++k) {
        const QVariantMap& meta = found[k];
        EXPECT_EQ(meta.value("id").toString(), ids[k]);
        // Rebuilds the full path from what the shell would show: "~/tree/docs" and "report
        // final.pdf" become the home folder followed by "/tree/docs/report final.pdf".
        const QString path =
            meta.value("description").toString().replace('~', QString::fromStdString(home_.dir.path("home"))) + "/" +
            meta.value("name").toString();
        // value() yields an empty string past the end, so a shorter listing fails the comparison
        // and does not crash.
        EXPECT_EQ(path, expected.value(k));
        EXPECT_TRUE(meta.value("description").toString().startsWith("~/tree"))
            << meta.value("description").toString().toStdString();
        EXPECT_FALSE(meta.value("gicon").toString().isEmpty());
    }

    // The terms are one query of ours; a longer one narrows.
    const QList<QVariantMap> pdf = metas(resultSet({"*.pdf", "report"}));
    // The tree has a second file with "report" and "final" nowhere else, and just one name ending
    // in .pdf, so both terms together leave one result.
    ASSERT_EQ(pdf.size(), 1);
    EXPECT_EQ(pdf[0].value("name").toString(), "report final.pdf");
    // The icon is a serialised one whose parts are separated by spaces. Counting starts at 0, so
    // part 2 is the third word, the first icon name.
    EXPECT_EQ(pdf[0].value("gicon").toString().section(' ', 2, 2), "application-pdf");
    const QStringList narrowed =
        callService(providerPath, providerInterface, "GetSubsearchResultSet", {ids, QStringList{"report", "2023"}})
            .arguments()
            .value(0)
            .toStringList();
    // Of the two names with 2023 only report-2023.txt also has "report"; invoice_2023.xlsx drops
    // out.
    ASSERT_EQ(metas(narrowed).size(), 1);
    EXPECT_EQ(metas(narrowed)[0].value("name").toString(), "report-2023.txt");

    // Activation opens as Return does; a launch shows the panel.
    const QDBusMessage activated =
        callService(providerPath, providerInterface, "ActivateResult", {narrowed[0], QStringList{"report"}, 0u});
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage);
    // The opener is a process of its own, so its record can appear after the reply has arrived.
    EXPECT_TRUE(waitFor([&] { return !home_.opened().empty(); }));
    // Comparing the entire record also proves that the file was opened once and nothing else with
    // it.
    EXPECT_EQ(home_.opened(), "file://" + home_.tree("docs/report-2023.txt") + "\n");
    callService(providerPath, providerInterface, "LaunchSearch", {QStringList{"report"}, 0u});
    EXPECT_TRUE(app->logged("panel show source=reopen"));
}

// One result as the runner sends it, with the fields in the order they travel: three strings, an
// integer, a double and a map.
struct Match {
    QString id, text, icon;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};

// Takes the reply apart by hand, which saves registering a type for the structure. An error reply
// gives an empty list.
QList<Match> matches(const QString& query) {
    const QDBusMessage reply = callService(runnerPath, runnerInterface, "Match", {query});
    QList<Match> list;
    if (reply.type() != QDBusMessage::ReplyMessage) return list;
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        Match match;
        argument.beginStructure();
        // The reads must follow the order and types of the message, as each one moves the argument
        // on to the next field.
        argument >> match.id >> match.text >> match.icon >> match.type >> match.relevance >> match.properties;
        argument.endStructure();
        list << match;
    }
    argument.endArray();
    return list;
}

// Checks that the runner ranks as the command line does and that running a result performs the
// chosen action.
TEST_F(BusServiceTest, TheRunnerAnswersKRunnerWithThePanelsActions) {
    REQUIRE_BUS();
    std::unique_ptr<AppProcess> app = startApp(home_, appDb_);
    ASSERT_TRUE(app);

    const QDBusMessage actions = callService(runnerPath, runnerInterface, "Actions");
    ASSERT_EQ(actions.type(), QDBusMessage::ReplyMessage) << actions.errorMessage().toStdString();
    // An array of structures with three strings each. The signature is compared because a client
    // decodes by it.
    EXPECT_EQ(actions.signature(), "a(sss)");

    const QList<Match> found = matches("report");
    ASSERT_FALSE(found.isEmpty());
    const QStringList expected =
        cliPaths(home_, QString::fromStdString(appDb_), "report", static_cast<int>(found.size()));
    for (int k = 0; k < found.size(); ++k) {
        // The subtext is the folder with "~" for the home: mid(1) turns "~/tree/docs" into
        // "/tree/docs", which follows the real home path, and the text adds the file name.
        EXPECT_EQ(QString::fromStdString(home_.dir.path("home")) +
                      found[k].properties.value("subtext").toString().mid(1) + "/" + found[k].text,
                  expected.value(k));
        EXPECT_GT(found[k].relevance, 0);
        EXPECT_LE(found[k].relevance, 1);
        if (k > 0) {
            // Strictly falling, because the client sorts by relevance: two equal values would
            // leave their order open and lose the ranking.
            EXPECT_LT(found[k].relevance, found[k - 1].relevance);
        }
        EXPECT_FALSE(found[k].icon.isEmpty());
    }

    // The default action opens; "reveal" with no file manager on the bus opens the folder.
    callService(runnerPath, runnerInterface, "Run", {found[0].id, QString()});
    EXPECT_TRUE(waitFor([&] { return !home_.opened().empty(); }));
    // An empty action id stands for the default action, and the record holds this one opening
    // alone.
    EXPECT_EQ(home_.opened(), "file://" + expected[0].toStdString() + "\n");
    callService(runnerPath, runnerInterface, "Run", {found[0].id, QStringLiteral("reveal")});
    const std::string folder = std::filesystem::path(expected[0].toStdString()).parent_path().string();
    // Searches the record because the first opening is still in it. The line end is part of the
    // text searched for, so a file inside the folder does not pass for the folder itself.
    EXPECT_TRUE(waitFor([&] { return home_.opened().find("file://" + folder + "\n") != std::string::npos; }, 10000))
        << home_.opened();
}

// Sends calls with wrong types, unknown names, unknown ids and huge input, each of which must end
// in an error or an empty answer. Afterwards the same process has to answer an ordinary search.
TEST_F(BusServiceTest, MalformedCallsGetErrorsOrNothingAndNeverEndTheService) {
    REQUIRE_BUS();
    std::unique_ptr<AppProcess> app = startApp(home_, appDb_);
    ASSERT_TRUE(app);
    const QStringList ids = resultSet({"report"});
    ASSERT_FALSE(ids.isEmpty());

    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    // A proper target for a listing, so the rows that use it fail for the reason they name and not
    // for their descriptor. The pipe above is the improper one.
    const int memory = ::memfd_create("test", MFD_CLOEXEC);
    QStringList manyTerms;
    // Joined with spaces in a later row, these make a single query of 699,999 characters.
    for (int k = 0; k < 100'000; ++k) manyTerms << "report";
    const QByteArray db = QByteArray::fromStdString(appDb_);
    QByteArray tooManyAlternatives = "a0";
    // Builds a0|a1| and so on up to a100, which is 101 alternatives in one query.
    for (int k = 1; k <= 100; ++k) tooManyAlternatives += "|a" + QByteArray::number(k);

    struct Row {
        const char* what;
        QString path, interface, member;
        QVariantList arguments;
        bool error;  // an error; otherwise an answer
    };
    // Each row breaks one thing and keeps the rest well formed. The unknown ids include empty
    // parts, letters, the largest 32-bit number and one beyond it. The descriptor type duplicates
    // what it is given, so the originals still have to be closed after the loop.
    const Row rows[] = {
        {.what = "no arguments",
         .path = providerPath,
         .interface = providerInterface,
         .member = "GetInitialResultSet",
         .arguments = {},
         .error = true},
        {.what = "a string for a list",
         .path = providerPath,
         .interface = providerInterface,
         .member = "GetInitialResultSet",
         .arguments = {QString("report")},
         .error = true},
        {.what = "an unknown method",
         .path = providerPath,
         .interface = providerInterface,
         .member = "Explode",
         .arguments = {},
         .error = true},
        {.what = "another interface",
         .path = providerPath,
         .interface = runnerInterface,
         .member = "Match",
         .arguments = {QString("x")},
         .error = true},
        {.what = "unknown ids",
         .path = providerPath,
         .interface = providerInterface,
         .member = "GetResultMetas",
         .arguments = {QStringList{"", "-", "1", "99-1", "1-4294967295", "1-99999999999", "x-y"}},
         .error = false},
        {.what = "an unknown id activated",
         .path = providerPath,
         .interface = providerInterface,
         .member = "ActivateResult",
         .arguments = {QString("9-9"), QStringList(), 0u},
         .error = false},
        {.what = "a huge term list",
         .path = providerPath,
         .interface = providerInterface,
         .member = "GetInitialResultSet",
         .arguments = {manyTerms},
         .error = false},
        {.what = "a huge subsearch",
         .path = providerPath,
         .interface = providerInterface,
         .member = "GetSubsearchResultSet",
         .arguments = {manyTerms, manyTerms},
         .error = false},
        {.what = "a huge query",
         .path = runnerPath,
         .interface = runnerInterface,
         .member = "Match",
         .arguments = {manyTerms.join(' ')},
         .error = false},
        {.what = "an unknown match run",
         .path = runnerPath,
         .interface = runnerInterface,
         .member = "Run",
         .arguments = {QString("1-0"), QString("format-disk")},
         .error = false},
        {.what = "a listing into a pipe",
         .path = searchPath,
         .interface = searchInterface,
         .member = "Search",
         .arguments = {db, QByteArray("report"), QVariantMap(), QVariant::fromValue(QDBusUnixFileDescriptor(pipes[1]))},
         .error = true},
        {.what = "an option of the wrong type",
         .path = searchPath,
         .interface = searchInterface,
         .member = "Search",
         .arguments = {db, QByteArray("report"), QVariantMap{{"limit", QString("ten")}},
                       QVariant::fromValue(QDBusUnixFileDescriptor(memory))},
         .error = true},
        {.what = "a kind out of range",
         .path = searchPath,
         .interface = searchInterface,
         .member = "Search",
         .arguments = {db, QByteArray("report"), QVariantMap{{"kind", QVariant::fromValue(uchar(200))}},
                       QVariant::fromValue(QDBusUnixFileDescriptor(memory))},
         .error = true},
        {.what = "a refused query",
         .path = searchPath,
         .interface = searchInterface,
         .member = "Search",
         .arguments = {db, tooManyAlternatives, QVariantMap(), QVariant::fromValue(QDBusUnixFileDescriptor(memory))},
         .error = true},
        {.what = "another index",
         .path = searchPath,
         .interface = searchInterface,
         .member = "Search",
         .arguments = {QByteArray("/elsewhere.nuvra"), QByteArray("report"), QVariantMap(),
                       QVariant::fromValue(QDBusUnixFileDescriptor(memory))},
         .error = true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Allows 30 seconds, as some rows carry 100,000 terms.
        const QDBusMessage reply = callService(row.path, row.interface, row.member, row.arguments, 30000);
        EXPECT_EQ(reply.type(), row.error ? QDBusMessage::ErrorMessage : QDBusMessage::ReplyMessage)
            << reply.errorName().toStdString() << ": " << reply.errorMessage().toStdString();
        // Where the answer is a list of strings, it must also be empty. Replies without arguments
        // are judged by their type alone.
        if (!row.error && !reply.arguments().isEmpty() && reply.arguments()[0].canConvert<QStringList>()) {
            EXPECT_TRUE(reply.arguments()[0].toStringList().isEmpty());
        }
    }
    ::close(pipes[0]);
    ::close(pipes[1]);
    ::close(memory);
    EXPECT_TRUE(metas({"1-99999999999"}).isEmpty());
    // Covers the rows that activated or ran an unknown id: they were answered, yet the opener was
    // never started.
    EXPECT_TRUE(home_.opened().empty()) << "nothing was opened: " << home_.opened();

    // A deleted file's id names nothing once the index has let it go, and opens nothing.
    const QVariantMap first = metas(ids)[0];
    // The id was handed out before the malformed calls and named a file that existed, unlike the
    // made-up ones above.
    const QString deleted = ids[0];
    const QString path = first.value("description").toString().mid(1) + "/" + first.value("name").toString();
    // remove() returns true only if there was a file to delete, which also confirms that the path
    // was put together correctly.
    ASSERT_TRUE(std::filesystem::remove(home_.dir.path("home") + path.toStdString()));
    // The index hears of the deletion with a delay, so the id is asked for until it has no
    // description any more.
    EXPECT_TRUE(waitFor([&] { return metas({deleted}).isEmpty(); }, 10000));
    callService(providerPath, providerInterface, "ActivateResult", {deleted, QStringList(), 0u});
    // Nothing signals that an opening did not happen, so the test gives a late opener 300 ms to
    // show up before it looks.
    test::settle(300);
    EXPECT_TRUE(home_.opened().empty()) << home_.opened();

    // Still there, still answering.
    EXPECT_FALSE(resultSet({"invoice"}).isEmpty());
    // A fatal message in the log counts as a failure even though the service still answers.
    EXPECT_EQ(app->log().find("Fatal"), std::string::npos);
}

// Leaves out the finished welcome and passes --bus-activated, so the application must hold its
// name and stay silent. A second, ordinary start by the user then brings up the welcome.
TEST(BusServiceStartTest, StartedByTheBusBeforeTheWelcomeIsFinishedItShowsAndAnswersNothingUntilItsUserStartsIt) {
    REQUIRE_BUS();
    BusHome home;
    home.dir.write("home/tree/report.txt", "x");
    AppProcess app(home, {"--bus-activated", "--root", QString::fromStdString(home.tree()), "--db",
                          QString::fromStdString(home.dir.path("app.nuvra"))});
    // Waits for the name alone and not with startApp, which would also wait for a ready index.
    ASSERT_TRUE(app.onBus()) << app.log();
    EXPECT_TRUE(resultSet({"report"}).isEmpty());
    EXPECT_TRUE(matches("report").isEmpty());
    // The command line gets no answer either and goes to the file, which does not exist.
    const CliOutcome cli =
        runCli(home, {"search", "--db", QString::fromStdString(home.dir.path("app.nuvra")), "report"});
    // Status 2 is a failure, unlike the 1 of a search without matches: neither the application nor
    // a file could answer.
    EXPECT_EQ(cli.status, 2);
    EXPECT_TRUE(cli.err.startsWith("nuvra-cli: no index at")) << cli.err.toStdString();
    EXPECT_EQ(app.log().find("launch"), std::string::npos) << "no welcome, no tray: " << app.log();

    // The user starts it: the welcome comes up, as at any first start.
    AppProcess user(home, {});
    // The line is expected in the log of the first process, although the second was started: the
    // new start is passed on to the one already running.
    EXPECT_TRUE(app.logged("welcome=true")) << app.log();
}

}  // namespace
}  // namespace nuvra::app

namespace nuvra::app {
namespace {

// The installed service file, pointed at this build: the desktop's first search starts the application,
// which, never started by its user, answers nothing and shows nothing.
TEST(BusServiceStartTest, TheServiceFileStartsTheApplicationForACaller) {
    // Needs no shared session bus check, because the test runs a bus daemon of its own that knows
    // the service file.
    BusHome home;
    std::ifstream in(std::string(NUVRA_SOURCE_DIR) + "/dist/com.brindle.Nuvra.service.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string service = text.str();
    const std::string app = NUVRA_APP_PATH;
    // Puts the built binary in place of the installed path. If the template lacked this text,
    // find() would return npos and replace() would throw, failing the test at once.
    service.replace(service.find("@NUVRA_BINDIR@/nuvra"), std::strlen("@NUVRA_BINDIR@/nuvra"), app);
    home.dir.write("services/com.brindle.Nuvra.service", service);
    // Names the folder with the service file and lets any caller own names and send messages. The
    // socket lies in the temporary home, so it is removed with it.
    home.dir.write("bus.conf",
                   "<busconfig><type>session</type><listen>unix:tmpdir=" + home.dir.root() +
                       "</listen><auth>EXTERNAL</auth><servicedir>" + home.dir.path("services") +
                       "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    QProcess daemon;
    // A service started by the daemon inherits the daemon's environment, and so the application
    // ends up in the temporary home as well.
    daemon.setProcessEnvironment(home.environment());
    // Without forking the daemon stays a child that can be ended below, and it prints its address
    // on standard output, where the test reads it.
    daemon.start("dbus-daemon", {"--nofork", "--nopidfile", "--print-address=1",
                                 "--config-file=" + QString::fromStdString(home.dir.path("bus.conf"))});
    if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon did not start";
    // The address line appears once the daemon listens, so connecting after it cannot come too
    // early.
    ASSERT_TRUE(waitFor([&] { return daemon.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // The block ends this handle's life before the connection is closed by its name further
        // down.
        QDBusConnection caller = QDBusConnection::connectToBus(address, "activation");
        ASSERT_TRUE(caller.isConnected());
        QDBusMessage call =
            QDBusMessage::createMethodCall("com.brindle.Nuvra", providerPath, providerInterface, "GetInitialResultSet");
        call << QStringList{"report"};
        // No one owns the name yet, so the call itself makes the daemon start the application and
        // is held until it is there. The 25 seconds have to cover that start.
        const QDBusMessage reply = caller.call(call, QDBus::Block, 25000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(reply.arguments().value(0).toStringList().isEmpty());
        // The started application, ended by its process id.
        QDBusMessage owner = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        owner << QStringLiteral("com.brindle.Nuvra");
        // The application is the daemon's child and not the test's, so the bus is asked for its
        // process id. A failed call converts to 0.
        const uint pid = caller.call(owner).arguments().value(0).toUInt();
        EXPECT_GT(pid, 0u);
        // The check is needed because kill() with 0 would signal the test's own process group.
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
    QDBusConnection::disconnectFromBus("activation");
    // The daemon goes last, after the application was told to end and the test's connection was
    // closed.
    daemon.terminate();
    daemon.waitForFinished(5000);
}

}  // namespace
}  // namespace nuvra::app
