#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "shell/InstanceChannel.h"
#include "system/x11/Xvfb.h"

namespace nuvra::app {
namespace {

using nuvra::test::settle;
using nuvra::test::waitFor;

constexpr uid_t nobody = 65534;

#define REQUIRE_X()                                                                            \
    do {                                                                                       \
        if (!test::xserver()) GTEST_SKIP() << "no X server: Xvfb is missing or did not start"; \
    } while (0)

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real `nuvra` in a home of its own: HOME and the XDG folders below a temporary folder, the
// runtime folder private as a session's is, and the index kept to a small tree (--root/--db), so each
// test sees only its own instances and files.
class Home {
public:
    nuvra::test::TempTree dir;

    Home() {
        for (const char* folder : {"home", "config", "data", "cache", "runtime"}) dir.mkdir(folder);
        chmod(dir.path("runtime").c_str(), 0700);
        for (int i = 0; i < 20; ++i) dir.write("tree/notes/plan-" + std::to_string(i) + ".md", "x");
        // In the sanitizer build: Qt's xcb platform asks for a session bus, and without one libdbus keeps
        // the failed connection's buffer for the life of the process (as in X11TestMain.cpp).
        dir.write("lsan.supp", "leak:libdbus-1.so\n");
    }

    // Set by a test before it starts a process.
    std::function<void(QProcessEnvironment&)> adjust;
    // The soft limit of open files the processes start with; 0 keeps the test's own.
    rlim_t openFilesLimit = 0;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", path("home"));
        env.insert("XDG_CONFIG_HOME", path("config"));
        env.insert("XDG_DATA_HOME", path("data"));
        env.insert("XDG_CACHE_HOME", path("cache"));
        env.insert("XDG_RUNTIME_DIR", path("runtime"));
        env.insert("DISPLAY", QString::fromStdString(test::xserver()->display()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("NUVRA_REDUCED_MOTION", "1");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        env.insert("LSAN_OPTIONS", "suppressions=" + path("lsan.supp"));
        if (adjust) adjust(env);
        return env;
    }

    QString path(const std::string& relative) const { return QString::fromStdString(dir.path(relative)); }
    std::string indexPath() const { return dir.path("index.nuvra"); }

    // Marks the welcome as done, as an earlier run would have.
    void finishedOnboarding() const { dir.write("config/nuvra/nuvra.conf", "[General]\ndidFinishOnboarding=true\n"); }
};

// One `nuvra` process; its standard error (the log) goes to a file the test reads. `launcher`, when
// given, is a command that runs the program with other credentials (it ends before the program's path).
class Nuvra {
public:
    Nuvra(const Home& home, QStringList arguments, const QString& name, QStringList launcher = {},
          const QString& program = QStringLiteral(NUVRA_APP_PATH)) {
        log_ = home.path(name.toStdString() + ".log").toStdString();
        process_.setProcessEnvironment(home.environment());
        process_.setStandardErrorFile(QString::fromStdString(log_));
        process_.setStandardOutputFile(QProcess::nullDevice());
        if (const rlim_t limit = home.openFilesLimit) {
            process_.setChildProcessModifier([limit] {
                rlimit files{};
                getrlimit(RLIMIT_NOFILE, &files);
                files.rlim_cur = limit;
                setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        if (arguments.isEmpty())
            arguments = {"--root", home.path("tree"), "--db", QString::fromStdString(home.indexPath())};
        if (launcher.isEmpty()) {
            process_.start(program, arguments);
        } else {
            const QString command = launcher.takeFirst();
            process_.start(command, launcher + QStringList{program} + arguments);
        }
        started_.start();
    }
    ~Nuvra() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    std::string log() const { return contents(log_); }
    bool logged(const std::string& text, int timeoutMs = 10000) {
        return waitFor([&] { return log().find(text) != std::string::npos; }, timeoutMs);
    }
    bool finished(int timeoutMs) {
        return waitFor([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
    }
    int exitCode() const { return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1; }
    qint64 pid() const { return process_.processId(); }
    qint64 elapsedMs() const { return started_.elapsed(); }

private:
    QProcess process_;
    std::string log_;
    QElapsedTimer started_;
};

TEST(ApplicationProcessTest, ASecondInstanceShowsTheFirstOnesPanelAndLeaves) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    Nuvra first(home, {}, "first");
    ASSERT_TRUE(first.logged("index state=ready")) << first.log();

    Nuvra second(home, {}, "second");
    ASSERT_TRUE(second.finished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    // It stays long enough for its request to be read, and does nothing of its own.
    EXPECT_GE(second.elapsedMs(), 500);
    EXPECT_EQ(second.log().find("launch"), std::string::npos) << second.log();
    EXPECT_TRUE(first.logged("reopen requested"));
    EXPECT_TRUE(first.logged("panel show source=reopen"));

    // `nuvra --show` does the same on purpose.
    Nuvra show(home, {"--show"}, "show");
    ASSERT_TRUE(show.finished(5000));
    EXPECT_EQ(show.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] {
        const std::string log = first.log();
        size_t n = 0;
        for (size_t at = log.find("reopen requested"); at != std::string::npos;
             at = log.find("reopen requested", at + 1))
            ++n;
        return n == 2;
    }));
}

TEST(ApplicationProcessTest, ShowStartsTheApplicationWhenNoneRunsAndAStaleSocketDoesNotStopIt) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    // A socket file nobody listens on, as a crashed instance leaves it.
    const std::string socketPath = home.dir.path("runtime/nuvra.socket");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    Nuvra app(home, {"--show", "--root", home.path("tree"), "--db", QString::fromStdString(home.indexPath())}, "app");
    ASSERT_TRUE(app.logged("launch hotkeyRegistered=true granted=true welcome=false")) << app.log();
    EXPECT_TRUE(app.logged("panel show source=reopen"));
    Nuvra second(home, {}, "second");
    ASSERT_TRUE(second.finished(5000));
    EXPECT_TRUE(app.logged("panel show source=reopen") && app.log().find("reopen requested") != std::string::npos);
}

// How many times `text` occurs in `log`.
size_t occurrences(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Where the log says the single-instance channel is; empty when it does not say.
std::string channelPath(const std::string& log) {
    const std::string lead = "single-instance channel at ";
    const size_t at = log.find(lead);
    if (at == std::string::npos) return {};
    const size_t begin = at + lead.size();
    return log.substr(begin, log.find_first_of(" \n", begin) - begin);
}

// `nuvra --show` reaches the running `first`: it leaves at once, having started nothing of its own, and
// the first one hears it (for the `shows`-th time).
void expectShowReaches(const Home& home, Nuvra& first, size_t shows, const char* name = "show") {
    Nuvra show(home, {"--show"}, name);
    ASSERT_TRUE(show.finished(5000)) << "a second instance started: " << show.log();
    EXPECT_EQ(show.exitCode(), 0);
    EXPECT_EQ(show.log().find("launch"), std::string::npos) << show.log();
    EXPECT_TRUE(waitFor([&] { return occurrences(first.log(), "reopen requested") == shows; })) << first.log();
}

// Connections to a Unix socket that never send a line, held open until the object dies.
class IdleConnections {
public:
    IdleConnections(const std::string& path, int count) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            // A listener that stops accepting must not hang the test: a connect waits this long at most.
            const timeval wait{.tv_sec = 5, .tv_usec = 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            fds_.push_back(fd);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++connected_;
        }
    }
    ~IdleConnections() {
        for (const int fd : fds_) close(fd);
    }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    int connected() const { return connected_; }

private:
    std::vector<int> fds_;
    int connected_ = 0;
};

// The numbers of the descriptors `pid` has open.
std::set<int> descriptors(qint64 pid) {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    return open;
}

size_t openDescriptors(qint64 pid) { return descriptors(pid).size(); }

// Lets this test process hold `count` more descriptors; false when its hard limit does not allow it.
bool allowOpenFiles(rlim_t count) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur >= count + 64) return true;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < count + 64) return false;
    files.rlim_cur = count + 64;
    return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

TEST(ApplicationProcessTest, ThousandsOfIdleConnectionsDoNotSilenceTheChannel) {
    REQUIRE_X();
    constexpr int probes = 1100;
    if (!allowOpenFiles(probes)) GTEST_SKIP() << "this test process may not hold " << probes << " descriptors";
    Home home;
    home.finishedOnboarding();
    // A desktop session's usual limit: the probe that found the fault exhausted it with about 1,050.
    home.openFilesLimit = 1024;
    Nuvra first(home, {}, "first");
    ASSERT_TRUE(first.logged("index state=ready")) << first.log();
    const std::string socketPath = home.dir.path("runtime/nuvra.socket");
    EXPECT_EQ(channelPath(first.log()), socketPath) << first.log();

    const size_t descriptorsBefore = openDescriptors(first.pid());
    IdleConnections idle(socketPath, probes);
    // The listener takes every client (and lets the idle ones go), so none of them waits or is refused,
    // and it holds no more than a few of them.
    EXPECT_EQ(idle.connected(), probes);
    EXPECT_LE(openDescriptors(first.pid()), descriptorsBefore + InstanceChannel::maxOpenConnections + 2);
    // Asked while all of them are still open.
    expectShowReaches(home, first, 1);
    struct stat info {};
    EXPECT_EQ(lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_FALSE(first.finished(0));
}

// The lowest limit of open files under which `pid` still has `spare` descriptors free.
rlim_t limitLeaving(qint64 pid, int spare) {
    const std::set<int> open = descriptors(pid);
    int number = 0;
    for (int free = 0;; ++number) {
        if (!open.count(number) && ++free == spare) break;
    }
    return static_cast<rlim_t>(number + 1);
}

TEST(ApplicationProcessTest, RunningOutOfDescriptorsDoesNotEndListening) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    Nuvra first(home, {}, "first");
    ASSERT_TRUE(first.logged("index state=ready")) << first.log();
    const std::string socketPath = home.dir.path("runtime/nuvra.socket");
    // Without a free descriptor UndefinedBehaviorSanitizer cannot check a type it has not seen (it reads the
    // object through a pipe) and reports the object as invalid. So in the sanitizer build the process runs
    // out for as short a time as the test allows: the channel's paths are used before (a show, a crowd of
    // idle clients that leave), the work that follows the first index (a memory trim 1.5 s later) is let
    // run, and the limit goes back once the show sent meanwhile has arrived.
    expectShowReaches(home, first, 1, "show-before");
    const size_t descriptorsBefore = openDescriptors(first.pid());
    {
        IdleConnections crowd(socketPath, static_cast<int>(InstanceChannel::maxOpenConnections) + 2);
        ASSERT_TRUE(first.logged("clients wait for their line")) << first.log();
    }
    ASSERT_TRUE(waitFor([&] { return openDescriptors(first.pid()) <= descriptorsBefore; }));
    settle(2000);

    // The application busy with other files: two descriptors left for the channel's clients.
    rlimit files{};
    ASSERT_EQ(prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, nullptr, &files), 0);
    const rlimit usual = files;
    files.rlim_cur = limitLeaving(first.pid(), 2);
    ASSERT_EQ(prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &files, nullptr), 0);
    IdleConnections idle(socketPath, 20);
    EXPECT_EQ(idle.connected(), 20);
    EXPECT_TRUE(first.logged("single-instance channel: accept failed")) << first.log();
    expectShowReaches(home, first, 2);
    ASSERT_EQ(prlimit(static_cast<pid_t>(first.pid()), RLIMIT_NOFILE, &usual, nullptr), 0);

    // Still listening, at the same socket, the idle clients still connected.
    expectShowReaches(home, first, 3, "show-after");
    struct stat info {};
    EXPECT_EQ(lstat(socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST(ApplicationProcessTest, WithoutARuntimeFolderTheChannelIsInTheHomeWhateverOthersMadeInTheTemporaryFolder) {
    REQUIRE_X();
    struct Case {
        const char* what;
        bool otherOwner;  // else: made by this user, but open to others
    };
    const Case cases[] = {
        {.what = "made first by another user", .otherOwner = true},
        {.what = "open to others", .otherOwner = false},
    };
    for (const Case& c : cases) {
        if (c.otherOwner && geteuid() != 0) continue;  // only root can make a folder another user owns
        SCOPED_TRACE(c.what);
        Home home;
        home.finishedOnboarding();
        // The old fallback's name in the temporary folder, taken before the application ever ran.
        const std::string temp = home.dir.mkdir("tmp");
        const std::string taken = home.dir.mkdir("tmp/nuvra-" + std::to_string(geteuid()));
        if (c.otherOwner) {
            ASSERT_EQ(chown(taken.c_str(), nobody, nobody), 0);
            chmod(taken.c_str(), 0700);
        } else {
            chmod(taken.c_str(), 0777);
        }
        home.adjust = [&](QProcessEnvironment& env) {
            env.remove("XDG_RUNTIME_DIR");
            env.insert("TMPDIR", QString::fromStdString(temp));
        };
        Nuvra first(home, {}, "first");
        ASSERT_TRUE(first.logged("index state=ready")) << first.log();
        const std::string channel = channelPath(first.log());
        EXPECT_EQ(channel.rfind(home.dir.path("home/"), 0), 0u) << first.log();
        struct stat info {};
        EXPECT_EQ(lstat(channel.c_str(), &info), 0) << channel;
        EXPECT_TRUE(S_ISSOCK(info.st_mode) && info.st_uid == geteuid()) << channel;
        expectShowReaches(home, first, 1);
    }
}

TEST(ApplicationProcessTest, ARuntimeFolderTooLongForASocketAddressStillCarriesTheChannel) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    // A socket address holds 107 bytes of path.
    const std::string runtime = home.dir.mkdir("runtime/" + std::string(110, 'r'));
    chmod(runtime.c_str(), 0700);
    home.adjust = [&](QProcessEnvironment& env) { env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime)); };
    Nuvra first(home, {}, "first");
    ASSERT_TRUE(first.logged("index state=ready")) << first.log();
    EXPECT_EQ(channelPath(first.log()), runtime + "/nuvra.socket") << first.log();
    expectShowReaches(home, first, 1);
}

// nuvra-cli writes the index file exactly as the application would.
void indexWithCli(const std::string& root, const std::string& db) {
    ASSERT_EQ(test::run({NUVRA_CLI_PATH, "index", "--root", root, "--db", db}), 0);
}

bool loadable(const std::string& db) {
    return test::run({NUVRA_CLI_PATH, "search", "--db", db, "--count", "plan"}) == 0;
}

TEST(ApplicationProcessTest, TerminationDuringTheFirstScanStopsCleanlyAndLeavesNoBrokenIndexFile) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    // Enough folders that the scan is usually still running when the signal comes.
    for (int d = 0; d < 300; ++d)
        for (int f = 0; f < 50; ++f) home.dir.write("tree/d" + std::to_string(d) + "/f" + std::to_string(f), "");
    Nuvra app(home, {}, "app");
    ASSERT_TRUE(app.logged("index state=scanning")) << app.log();
    kill(static_cast<pid_t>(app.pid()), SIGTERM);
    ASSERT_TRUE(app.finished(10000));
    EXPECT_EQ(app.exitCode(), 0) << app.log();
    // Stopped mid-scan there is nothing to save; had the scan finished first, the file is whole. Either
    // way no half-written file is left beside it.
    if (access(home.indexPath().c_str(), F_OK) == 0) {
        EXPECT_TRUE(loadable(home.indexPath()));
    }
    for (const auto& entry : std::filesystem::directory_iterator(home.dir.root()))
        EXPECT_EQ(entry.path().filename().string().find("index.nuvra.tmp"), std::string::npos) << entry.path();
}

TEST(ApplicationProcessTest, TerminationEndsTheProcessWhileALaunchersIconIsAFifo) {
    REQUIRE_X();
    if (!test::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    Home home;
    home.finishedOnboarding();
    // Nobody ever writes to the FIFO: opening it to read would wait forever.
    const std::string fifo = home.dir.path("icon.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    home.dir.write("tree/launchers/fifoicon.desktop",
                   "[Desktop Entry]\nType=Application\nName=Probe\nIcon=" + fifo + "\nExec=true\n");
    Nuvra app(home, {"--show", "--root", home.path("tree"), "--db", QString::fromStdString(home.indexPath())}, "app");
    ASSERT_TRUE(app.logged("panel show source=reopen")) << app.log();
    ASSERT_TRUE(app.logged("index state=ready")) << app.log();
    // The launcher's row is drawn, which asks for its icon.
    ASSERT_EQ(test::run({"xdotool", "type", "--delay", "30", "fifoicon"}), 0);
    settle(1500);
    ASSERT_EQ(kill(static_cast<pid_t>(app.pid()), SIGTERM), 0);
    EXPECT_TRUE(app.finished(2000)) << app.log();
    EXPECT_EQ(app.exitCode(), 0) << app.log();
}

TEST(ApplicationProcessTest, ACorruptIndexIsRebuiltAndAnUnwritableSettingsFolderKeepsTheDefaults) {
    REQUIRE_X();
    if (!test::installed("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    Home home;
    // The settings folder is a file: nothing can be written there, whoever runs the test.
    rmdir(home.dir.path("config").c_str());
    home.dir.write("config", "a file where the folder should be");
    indexWithCli(home.dir.path("tree"), home.indexPath());
    {
        std::fstream file(home.indexPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(256);
        const std::string garbage(4096, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    Nuvra app(home, {}, "app");
    // Defaults: the welcome was never finished. The tree: its root, notes and twenty files.
    ASSERT_TRUE(app.logged("welcome=true")) << app.log();
    ASSERT_TRUE(app.logged("index state=ready entries=22")) << app.log();
    // The shortcut ends the welcome, which writes two settings; the failure is still said only once.
    ASSERT_EQ(test::run({"xdotool", "key", "super+shift+f"}), 0);
    ASSERT_TRUE(app.logged("panel show source=hotkey")) << app.log();
    const std::string log = app.log();
    size_t notes = 0;
    for (size_t at = log.find("cannot write the settings file"); at != std::string::npos;
         at = log.find("cannot write the settings file", at + 1))
        ++notes;
    EXPECT_EQ(notes, 1u) << log;
    EXPECT_TRUE(loadable(home.indexPath()));
}

// The way Flatpak runs an application: bubblewrap gives it a root of its own, here holding every folder
// of the real one, with the sandbox's description at /.flatpak-info. Ends before the program's path.
QStringList flatpakSandbox(const std::string& flatpakInfo) {
    QStringList launcher{"bwrap", "--tmpfs", "/"};
    for (const auto& entry : std::filesystem::directory_iterator("/")) {
        const std::string name = entry.path().filename().string();
        if (name == "proc" || name == "dev" || name == ".flatpak-info") continue;
        const QString path = QString::fromStdString(entry.path().string());
        if (entry.is_symlink())
            launcher << "--symlink" << QString::fromStdString(std::filesystem::read_symlink(entry.path()).string())
                     << path;
        else
            launcher << "--bind" << path << path;
    }
    launcher << "--proc" << "/proc" << "--dev-bind" << "/dev" << "/dev" << "--ro-bind"
             << QString::fromStdString(flatpakInfo) << "/.flatpak-info" << "--";
    return launcher;
}

// The process a launcher started, when the launcher stays as its parent (bubblewrap does).
pid_t onlyChild(qint64 parent) {
    std::istringstream children(contents("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    pid_t child = 0;
    children >> child;
    return child;
}

TEST(ApplicationProcessTest, InASandboxWithoutTheUsersFilesTheFirstLaunchWelcomesAndIndexesNothingUntilItQuits) {
    REQUIRE_X();
    if (geteuid() != 0 || !test::installed("bwrap")) GTEST_SKIP() << "a sandbox of our own needs root and bwrap";
    Home home;
    home.dir.write("flatpak-info", "[Application]\nname=com.brindle.Nuvra\n\n[Context]\nfilesystems=xdg-download;\n");
    Nuvra app(home, {}, "app", flatpakSandbox(home.dir.path("flatpak-info")));
    ASSERT_TRUE(app.logged("launch hotkeyRegistered=true granted=false welcome=true")) << app.log();
    settle(500);
    EXPECT_EQ(app.log().find("index state="), std::string::npos) << app.log();
    EXPECT_NE(access(home.indexPath().c_str(), F_OK), 0);
    // Quitting during the welcome is not finishing it: nothing indexed, nothing recorded, the next
    // launch welcomes again.
    const pid_t inside = onlyChild(app.pid());
    ASSERT_GT(inside, 0);
    ASSERT_EQ(kill(inside, SIGTERM), 0);
    ASSERT_TRUE(app.finished(5000)) << app.log();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(app.log().find("index state="), std::string::npos) << app.log();
    EXPECT_NE(access(home.indexPath().c_str(), F_OK), 0);
    EXPECT_EQ(contents(home.dir.path("config/nuvra/nuvra.conf")).find("didFinishOnboarding=true"), std::string::npos);

    // The same sandbox opened to the home reaches the user's files.
    home.dir.write("flatpak-info", "[Application]\nname=com.brindle.Nuvra\n\n[Context]\nfilesystems=home;\n");
    Nuvra opened(home, {}, "opened", flatpakSandbox(home.dir.path("flatpak-info")));
    EXPECT_TRUE(opened.logged("launch hotkeyRegistered=true granted=true welcome=true")) << opened.log();
}

TEST(ApplicationProcessTest, ACapableCopyRunByAnotherUserDropsTheCapabilityAndIndexesOnlyWhatThatUserMayRead) {
    REQUIRE_X();
    if (geteuid() != 0 || !test::installed("setpriv") || !test::installed("setcap"))
        GTEST_SKIP() << "running as another user and granting a file capability need root, setpriv and setcap";
    Home home;
    home.finishedOnboarding();
    // A copy of the program carrying the capability the old instructions told users to grant.
    const std::string program = home.dir.path("bin/nuvra");
    std::filesystem::create_directories(home.dir.path("bin"));
    std::filesystem::copy_file(NUVRA_APP_PATH, program);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.root()))
        ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
    ASSERT_EQ(chown(home.dir.root().c_str(), nobody, nobody), 0);
    // After the change of owner, which clears a file's capabilities.
    ASSERT_EQ(test::run({"setcap", "cap_dac_read_search+ep", program}), 0);
    // Another user's private folder inside the indexed tree.
    home.dir.write("tree/vault/secret-plan.txt", "x");
    ASSERT_EQ(chown(home.dir.path("tree/vault").c_str(), 12345, 12345), 0);
    ASSERT_EQ(chmod(home.dir.path("tree/vault").c_str(), 0700), 0);

    const QStringList asNobody{"setpriv", "--reuid=" + QString::number(nobody), "--regid=" + QString::number(nobody),
                               "--clear-groups", "--"};
    Nuvra app(home, {}, "app", asNobody, QString::fromStdString(program));
    ASSERT_TRUE(app.logged("launch hotkeyRegistered=true granted=true welcome=false")) << app.log();
    const std::string status = contents("/proc/" + std::to_string(app.pid()) + "/status");
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
        EXPECT_NE(status.find(std::string(set) + "\t0000000000000000"), std::string::npos) << set << "\n" << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    EXPECT_NE(app.log().find("dropped them"), std::string::npos) << app.log();

    // The vault's name is the user's to see; what it holds is not.
    ASSERT_TRUE(app.logged("index state=ready entries=23")) << app.log();
    ASSERT_TRUE(waitFor([&] { return loadable(home.indexPath()); }, 10000));
    EXPECT_EQ(test::run({NUVRA_CLI_PATH, "search", "--db", home.indexPath(), "--count", "secret-plan"}), 1);
}

TEST(ApplicationProcessTest, OnAWaylandSessionItRunsThroughXWaylandAndIsReachedWithShow) {
    REQUIRE_X();
    Home home;
    home.finishedOnboarding();
    // A Wayland session as the application sees one, the X server standing in for XWayland.
    home.adjust = [](QProcessEnvironment& env) {
        env.insert("WAYLAND_DISPLAY", "wayland-nuvra-test");
        env.remove("QT_QPA_PLATFORM");
    };
    Nuvra app(home, {}, "app");
    // No key grab that would only see X11 windows: the menu says so and `nuvra --show` is the way in.
    ASSERT_TRUE(app.logged("launch hotkeyRegistered=false")) << app.log();
    Nuvra show(home, {"--show"}, "show");
    ASSERT_TRUE(show.finished(5000));
    EXPECT_TRUE(app.logged("panel show source=reopen")) << app.log();
}

}  // namespace
}  // namespace nuvra::app
