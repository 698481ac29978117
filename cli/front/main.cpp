#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppSearch.h"
#include "Arguments.h"
#include "Output.h"
#include "SearchRequest.h"

// nuvra-cli as the terminal starts it. Most searches are answered by the running application in a
// millisecond or two, while a process that loads the whole engine, and the Unicode library behind it,
// spends three times that starting. So this program carries only the C and C++ runtimes and what
// asking the application takes; everything else (an index, a watch, a search of a file or of --root,
// a search the application cannot answer) is the full program's, which it runs in its place with the
// same arguments.

namespace {

// The full program lies at a fixed place beside this one, installed or in the build tree, so that
// nothing in the environment can choose which program a command runs.
std::string fullProgramPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof self)) return {};
    const std::string_view path(self, static_cast<size_t>(length));
    return std::string(path.substr(0, path.rfind('/') + 1)) + NUVRA_CLI_FULL_PROGRAM;
}

// `applicationAsked` adds --no-app: the application has already been asked and could not answer.
[[noreturn]] void runFullProgram(int argc, char** argv, bool applicationAsked) {
    std::vector<char*> args(argv, argv + argc);
    static char noApp[] = "--no-app";
    if (applicationAsked) args.insert(args.begin() + 2, noApp);
    args.push_back(nullptr);
    const std::string program = fullProgramPath();
    if (!program.empty()) ::execv(program.c_str(), args.data());
    std::fprintf(stderr, "nuvra-cli: cannot run %s: %s\n", program.empty() ? "the full program" : program.c_str(),
                 std::strerror(errno));
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvra::cli;
    // Under a file size limit (ulimit -f) a listing too long for standard output must end in the one
    // line saying so and status 2, as the full program ends, not in the signal's kill.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc >= 2 && std::string_view(argv[1]) == "search") {
        try {
            Arguments args(argc, argv, 2);
            const std::optional<SearchRequest> request = readSearchRequest(args);
            if (!request) return withOutputChecked(0);
            if (request->mayAskApplication()) {
                if (const std::optional<int64_t> total = searchApplication(*request))
                    return withOutputChecked(*total > 0 ? 0 : 1);
                runFullProgram(argc, argv, /*applicationAsked=*/true);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "nuvra-cli: %s\n", error.what());
            return 2;
        }
    }
    runFullProgram(argc, argv, /*applicationAsked=*/false);
}
