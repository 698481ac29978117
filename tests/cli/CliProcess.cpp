/*
 * Runs a program as a child process and returns its exit status with what it wrote. runCli puts
 * the path of nuvra-cli in front of the arguments and hands over to runProgram, which forks, sends
 * the outputs to files and reads them after the wait. With files instead of pipes, a long output
 * cannot block the child.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "TempTree.h"

namespace nuvra::test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CliOutcome runCli(const std::vector<std::string>& args, const CliLaunch& launch) {
    std::vector<std::string> argStrings{launch.fullProgram ? NUVRA_CLI_FULL_PATH : NUVRA_CLI_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    return runProgram(std::move(argStrings), launch);
}

CliOutcome runProgram(std::vector<std::string> program, const CliLaunch& launch) {
    const TempTree capture;
    const std::string outPath = launch.stdoutPath.empty() ? capture.path("out") : launch.stdoutPath;
    const std::string errPath = capture.path("err");
    std::vector<std::string> argStrings = launch.runner;
    argStrings.insert(argStrings.end(), program.begin(), program.end());
    std::vector<char*> argv;
    // These pointers reach into argStrings, which must stay unchanged until execv.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    CliOutcome outcome;
    pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The limit survives execv and counts for the captured output files too.
        if (launch.fileSizeLimitBytes != RLIM_INFINITY) {
            const rlimit limit{launch.fileSizeLimitBytes, launch.fileSizeLimitBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        ::execv(argv[0], argv.data());
        // _exit skips the exit handlers and stream buffers copied from the test process; 127 tells
        // a failed execv from the 126 of a failed set-up.
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (launch.stdoutPath.empty()) outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    return outcome;
}

}  // namespace nuvra::test
