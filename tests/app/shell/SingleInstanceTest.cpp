#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "shell/InstanceChannel.h"
#include "shell/SingleInstance.h"

namespace nuvra::app {
namespace {

using nuvra::test::settle;
using nuvra::test::waitFor;

using Role = SingleInstance::Role;

// A private folder like $XDG_RUNTIME_DIR, holding the socket.
struct RuntimeFolder {
    test::TempTree tree;
    std::string folder = tree.mkdir("run");
    std::string socket = folder + "/nuvra.socket";
    RuntimeFolder() { chmod(folder.c_str(), 0700); }
};

bool havePython() { return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty(); }

// Runs a small Python program with arguments; it is another process of its own.
QProcess* python(const char* program, const QStringList& arguments) {
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("python3"),
                   QStringList{QStringLiteral("-c"), QString::fromUtf8(program)} + arguments);
    process->waitForStarted();
    return process;
}

TEST(SingleInstanceTest, TheSecondInstanceAsksTheFirstToShowAndDoesNotListen) {
    RuntimeFolder run;
    SingleInstance first(run.socket);
    int shows = 0;
    first.onShow = [&] { ++shows; };
    ASSERT_EQ(first.claim(), Role::primary);
    EXPECT_TRUE(first.listening());

    SingleInstance second(run.socket);
    EXPECT_EQ(second.claim(), Role::secondary);
    EXPECT_FALSE(second.listening());
    EXPECT_TRUE(waitFor([&] { return shows == 1; }));

    // The first keeps answering: `nuvra --show` later reaches it as well, also before it has Qt.
    EXPECT_TRUE(SingleInstance::sendShow(run.socket));
    EXPECT_TRUE(waitFor([&] { return shows == 2; }));
    EXPECT_TRUE(SingleInstance::sendShowEarly(run.socket));
    EXPECT_TRUE(waitFor([&] { return shows == 3; }));
}

TEST(SingleInstanceTest, ASocketLeftByACrashedInstanceDoesNotStopTheNextStart) {
    RuntimeFolder run;
    // What a killed instance leaves: the socket file, with nobody listening on it.
    const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, run.socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(std::filesystem::exists(run.socket));
    EXPECT_FALSE(SingleInstance::sendShowEarly(run.socket));
    EXPECT_FALSE(SingleInstance::sendShowEarly(run.folder + "/absent.socket"));

    SingleInstance next(run.socket);
    int shows = 0;
    next.onShow = [&] { ++shows; };
    ASSERT_EQ(next.claim(), Role::primary);
    EXPECT_TRUE(next.listening());
    SingleInstance after(run.socket);
    EXPECT_EQ(after.claim(), Role::secondary);
    EXPECT_TRUE(waitFor([&] { return shows == 1; }));
}

TEST(SingleInstanceTest, AnInstanceInAnotherProcessKeepsItsNameAndHearsShow) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    RuntimeFolder run;
    const std::string received = run.tree.path("received");
    // A listener in another process that records the first line it is sent.
    std::unique_ptr<QProcess> other(python(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)
open(sys.argv[2] + ".ready", "w").close()
c, _ = s.accept(); line = c.makefile().readline()
open(sys.argv[2], "w").write(line)
)",
                                           {QString::fromStdString(run.socket), QString::fromStdString(received)}));
    // Python may take seconds to start on a loaded machine; this waits for readiness, it times nothing.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(received + ".ready"); }, 30000));

    SingleInstance late(run.socket);
    EXPECT_EQ(late.claim(), Role::secondary);
    EXPECT_FALSE(late.listening());
    ASSERT_TRUE(other->waitForFinished(30000));
    std::ifstream in(received);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "show");
}

TEST(SingleInstanceTest, OnlyAShowLineFromTheSameUserIsHeard) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    RuntimeFolder run;
    SingleInstance first(run.socket);
    int shows = 0;
    first.onShow = [&] { ++shows; };
    ASSERT_EQ(first.claim(), Role::primary);

    const char* client = R"(
import socket, sys
c = socket.socket(socket.AF_UNIX); c.connect(sys.argv[1]); c.sendall(sys.argv[2].encode()); c.close()
)";
    // Another user needs a Python it may run: not one under root's home.
    const bool root = geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty() &&
                      access("/usr/bin/python3", X_OK) == 0;
    if (root) {
        // Let another user reach the socket at all, so that only the peer check stands in the way.
        chmod(run.tree.root().c_str(), 0755);
        chmod(run.folder.c_str(), 0755);
        chmod(run.socket.c_str(), 0777);
    }
    struct Case {
        const char* what;
        const char* payload;
        bool asNobody;
        bool heard;
    };
    const Case cases[] = {
        {.what = "another line", .payload = "hello\n", .asNobody = false, .heard = false},
        {.what = "a line too long to be ours",
         .payload = "showshowshowshowshowshowshowshowshowshowshowshowshowshowshowshowshow\n",
         .asNobody = false,
         .heard = false},
        {.what = "show from another user", .payload = "show\n", .asNobody = true, .heard = false},
        {.what = "show from this user", .payload = "show\n", .asNobody = false, .heard = true},
    };
    for (const Case& c : cases) {
        if (c.asNobody && !root) continue;
        const int before = shows;
        std::unique_ptr<QProcess> process;
        const QStringList arguments = {QStringLiteral("-c"), QString::fromUtf8(client),
                                       QString::fromStdString(run.socket), QString::fromUtf8(c.payload)};
        process = std::make_unique<QProcess>();
        if (c.asNobody)
            process->start(QStringLiteral("setpriv"),
                           QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                       QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3")} +
                               arguments);
        else
            process->start(QStringLiteral("python3"), arguments);
        ASSERT_TRUE(waitFor([&] { return process->state() == QProcess::NotRunning; }, 30000)) << c.what;
        ASSERT_EQ(process->exitCode(), 0) << c.what << ": the client could not connect";
        waitFor([&] { return shows > before; }, c.heard ? 3000 : 300);
        EXPECT_EQ(shows - before, c.heard ? 1 : 0) << c.what;
    }
}

// A client that connects and then sends nothing (or not a whole line), as a hostile local probe did.
// The connect does not wait: the listener accepts only when this thread's event loop runs.
class IdleClient {
public:
    explicit IdleClient(const std::string& path, std::string_view partial = {}) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ =
            fd_ >= 0 && waitFor([&] {
                return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN;
            });
        if (connected_ && !partial.empty()) send(fd_, partial.data(), partial.size(), MSG_NOSIGNAL);
    }
    ~IdleClient() {
        if (fd_ >= 0) close(fd_);
    }
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;

    bool connected() const { return connected_; }
    // The listener has let go of its end (an end of file, or a reset when it closed with our bytes unread).
    bool closedByListener() const {
        char byte;
        const ssize_t n = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(SingleInstanceTest, AConnectionThatSendsNoWholeLineIsClosedSoon) {
    RuntimeFolder run;
    SingleInstance first(run.socket);
    ASSERT_EQ(first.claim(), Role::primary);
    IdleClient silent(run.socket), partial(run.socket, "sho");
    ASSERT_TRUE(silent.connected() && partial.connected());
    settle(InstanceChannel::lineTimeoutMs / 4);
    EXPECT_FALSE(silent.closedByListener()) << "a client has a moment to send its line";
    EXPECT_TRUE(waitFor([&] { return silent.closedByListener() && partial.closedByListener(); },
                        InstanceChannel::lineTimeoutMs + 3000));
}

TEST(SingleInstanceTest, OnlyAFewConnectionsAreHeldAtOnceAndShowIsStillHeard) {
    RuntimeFolder run;
    SingleInstance first(run.socket);
    int shows = 0;
    first.onShow = [&] { ++shows; };
    ASSERT_EQ(first.claim(), Role::primary);
    // Far more than the listener holds, and all of them stay open on this side.
    std::vector<std::unique_ptr<IdleClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<IdleClient>(run.socket));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    auto held = [&] {
        size_t n = 0;
        for (const auto& client : idle) n += client->closedByListener() ? 0 : 1;
        return n;
    };
    // Well within the time a client has for its line: only the bound lets the others go.
    ASSERT_TRUE(
        waitFor([&] { return held() <= InstanceChannel::maxOpenConnections; }, InstanceChannel::lineTimeoutMs / 2))
        << held() << " connections held";

    EXPECT_TRUE(SingleInstance::sendShowEarly(run.socket));
    EXPECT_TRUE(waitFor([&] { return shows == 1; }));
    SingleInstance second(run.socket);
    EXPECT_EQ(second.claim(), Role::secondary);
    EXPECT_TRUE(waitFor([&] { return shows == 2; }));
    EXPECT_LE(held(), InstanceChannel::maxOpenConnections);
}

TEST(SingleInstanceTest, ASocketPathTooLongForASocketAddressStillCarriesTheChannel) {
    RuntimeFolder run;
    // sockaddr_un holds 107 bytes of path; a deep XDG_RUNTIME_DIR or home has more.
    const std::string folder = run.tree.mkdir("run/" + std::string(120, 'r'));
    chmod(folder.c_str(), 0700);
    const std::string path = folder + "/nuvra.socket";
    ASSERT_GT(path.size(), sizeof(sockaddr_un::sun_path));

    SingleInstance first(path);
    int shows = 0;
    first.onShow = [&] { ++shows; };
    ASSERT_EQ(first.claim(), Role::primary);
    EXPECT_TRUE(first.listening());
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    SingleInstance second(path);
    EXPECT_EQ(second.claim(), Role::secondary);
    EXPECT_TRUE(waitFor([&] { return shows == 1; }));
    EXPECT_TRUE(SingleInstance::sendShowEarly(path));
    EXPECT_TRUE(waitFor([&] { return shows == 2; }));
}

// Puts an environment variable back as it was when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), had_(std::getenv(name) != nullptr) {
        if (had_) value_ = std::getenv(name);
    }
    ~SavedVariable() {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string value_;
};

TEST(SingleInstanceTest, TheSocketLivesOnlyInAFolderNoOtherUserCanTake) {
    SavedVariable savedTemp("TMPDIR"), savedRuntime("XDG_RUNTIME_DIR"), savedHome("HOME");
    test::TempTree tree;
    const std::string privateRun = tree.mkdir("private"), openRun = tree.mkdir("open"), temp = tree.mkdir("tmp"),
                      home = tree.mkdir("home");
    const std::string longRun = tree.mkdir("private-" + std::string(120, 'r'));
    chmod(privateRun.c_str(), 0700);
    chmod(longRun.c_str(), 0700);
    chmod(openRun.c_str(), 0755);
    chmod(home.c_str(), 0755);
    setenv("TMPDIR", temp.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    const std::string inHome = home + "/.nuvra-runtime/nuvra.socket";
    const std::string inTemp = temp + "/nuvra-" + std::to_string(geteuid()) + "/nuvra.socket";

    struct Case {
        const char* what;
        const char* runtime;  // nullptr: unset
        std::string expected;
    };
    const Case cases[] = {
        {.what = "the user's runtime folder", .runtime = privateRun.c_str(), .expected = privateRun + "/nuvra.socket"},
        {.what = "a runtime folder too long for a socket address",
         .runtime = longRun.c_str(),
         .expected = longRun + "/nuvra.socket"},
        {.what = "a runtime folder others can read", .runtime = openRun.c_str(), .expected = inHome},
        {.what = "a relative runtime folder", .runtime = "run", .expected = inHome},
        {.what = "no runtime folder", .runtime = nullptr, .expected = inHome},
    };
    for (const Case& c : cases) {
        if (c.runtime)
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::defaultSocketPath(), c.expected) << c.what;
    }
    struct stat info {};
    ASSERT_EQ(lstat((home + "/.nuvra-runtime").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The temporary folder, where anyone may make the name first, is not needed while the home serves.
    EXPECT_NE(access((temp + "/nuvra-" + std::to_string(geteuid())).c_str(), F_OK), 0);

    // A folder in the home that others could write into, or a home that others could write into, is not
    // used; the checked folder in the temporary folder is the last resort.
    unsetenv("XDG_RUNTIME_DIR");
    chmod((home + "/.nuvra-runtime").c_str(), 0777);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), inTemp) << "a home folder open to others";
    chmod((home + "/.nuvra-runtime").c_str(), 0700);
    chmod(home.c_str(), 0777);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), inTemp) << "a home others can write into";
    chmod(home.c_str(), 0755);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown((home + "/.nuvra-runtime").c_str(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::defaultSocketPath(), inTemp) << "a home folder made by another user";
        ASSERT_EQ(lchown((home + "/.nuvra-runtime").c_str(), 0, 0), 0);
    }
    EXPECT_EQ(SingleInstance::defaultSocketPath(), inHome);

    // With neither to be had there is no channel rather than one in a folder another user holds.
    chmod((home + "/.nuvra-runtime").c_str(), 0777);
    chmod((temp + "/nuvra-" + std::to_string(geteuid())).c_str(), 0777);
    EXPECT_EQ(SingleInstance::defaultSocketPath(), "");
    SingleInstance without{std::string()};
    EXPECT_EQ(without.claim(), Role::primary);
    EXPECT_FALSE(without.listening());
}

}  // namespace
}  // namespace nuvra::app
