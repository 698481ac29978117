#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace nuvra::test {

struct CliOutcome {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// How to run it beyond the arguments; the defaults capture both outputs under no limits.
struct CliLaunch {
    std::string stdoutPath;  // where standard output goes; empty: captured into `out`
    rlim_t fileSizeLimitBytes = RLIM_INFINITY;
    std::vector<std::string> runner;  // a program that runs nuvra-cli, with its arguments (setpriv ...)
    // Run the full program the front hands index, watch and file searches to, instead of the front. Another
    // user (setpriv) cannot always enter the build tree: a clone under a folder only its owner may enter
    // is reached by setpriv's own start, with the capabilities it drops there, but not by the front's.
    bool fullProgram = false;
};

// Runs nuvra-cli to its end with standard input from /dev/null.
CliOutcome runCli(const std::vector<std::string>& args, const CliLaunch& launch = {});

// The same for another program (argv[0] is its path), so a test can ask a peer tool such as find.
CliOutcome runProgram(std::vector<std::string> argv, const CliLaunch& launch = {});

}  // namespace nuvra::test
