/*
 * Runs helper programs for the X11 tests without a shell and starts the headless server those
 * tests talk to. Arguments pass through pointers() into posix_spawnp; run() and capture() also
 * wait for the child, while spawn() leaves that to a later stop(). The server's constructor blocks
 * on a pipe until a display number arrives, so running() turns true only once both the process id
 * and the display are set. On failure pid_ is -1 and whyNot_ holds the reason.
 */
#include "system/x11/Xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FirstLine.h"

// Children get this process's environment, so a DISPLAY set before a helper is spawned reaches it.
extern char** environ;

namespace nuvra::app::test {

namespace {

// The result borrows the strings' buffers: argv must outlive it and stay unchanged until the spawn
// call returns. The closing null is what ends the list for exec.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const std::string& argument : argv) result.push_back(const_cast<char*>(argument.c_str()));
    result.push_back(nullptr);
    return result;
}

}  // namespace

// Tries each folder of PATH in turn. An empty entry, as in "/usr/bin::/bin", is skipped, not taken
// as the current folder.
bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args = pointers(argv);
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing a helper prints may hold the test's output open: a test that crashes leaves its helpers
    // running, and ctest would wait for them.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns an error number, zero for success, and does not report through errno.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void stop(pid_t pid) {
    // This guard matters: kill() with -1 would signal every process the user may signal, and with
    // 0 the test's own process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child so no zombie stays behind; it blocks until the program has really exited.
    waitpid(pid, &status, 0);
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv);
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit status, so it counts as -1 like one that never ran.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::vector<char*> args = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 loses close-on-exec, so the child keeps just that copy of the
    // pipe.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a writing end, the read loop below would never see end of file.
    close(fds[1]);
    std::string out;
    if (!failed) {
        char buffer[256];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
        // Waiting comes after reading: a child that fills the pipe blocks until someone drains it,
        // so the other order could hang.
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

Xvfb::Xvfb() {
    if (!installed("Xvfb")) {
        whyNot_ = "Xvfb is not installed";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        whyNot_ = "no pipe";
        return;
    }
    // The writing end must survive exec in the server; the dup below clears close-on-exec.
    const int writer = fcntl(fds[1], F_DUPFD, 10);
    close(fds[1]);
    const std::vector<std::string> argv = {
        "Xvfb", "-displayfd", std::to_string(writer), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args = pointers(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the server as the sole writer, so if it dies early the read below ends instead of
    // blocking.
    close(writer);
    if (failed) {
        // After a failed spawn the pid's value is unspecified; -1 keeps running() false and makes
        // the destructor's stop() do nothing.
        pid_ = -1;
        close(fds[0]);
        whyNot_ = "Xvfb did not start";
        return;
    }
    // The server writes its display number once it accepts connections.
    const std::string number = nuvra::test::readFirstLine(fds[0]);
    if (number.empty()) {
        stop(pid_);
        pid_ = -1;
        whyNot_ = "Xvfb reported no display";
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() { stop(pid_); }

}  // namespace nuvra::app::test
