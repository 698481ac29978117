#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "Arguments.h"
#include "Commands.h"
#include "Output.h"

namespace {

constexpr const char* usageText =
    "usage: nuvra-cli COMMAND [OPTIONS]\n"
    "\n"
    "Instant file-name search over an in-memory index.\n"
    "\n"
    "commands:\n"
    "  index     scan a folder and build its index\n"
    "  search    find entries by name with the query language\n"
    "  watch     keep an index live and answer queries from standard input\n"
    "\n"
    "Run 'nuvra-cli COMMAND --help' for the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace nuvra::cli;
    // Large blocks (index columns, the lookup table) come straight from the kernel and go back to it
    // when freed; glibc's sliding threshold would otherwise keep what a search or a compaction freed
    // resident beside the store. Columns then grow by mremap, without copying.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Under a file size limit (ulimit -f) a save must fail with EFBIG, which it reports and cleans up
    // after, instead of the process being killed with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::fputs(usageText, stderr);
        return 2;
    }
    std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usageText, stdout);
        return withOutputChecked(0);
    }
    try {
        Arguments args(argc, argv, 2);
        if (command == "index") return withOutputChecked(runIndex(args));
        if (command == "search") return withOutputChecked(runSearch(args));
        if (command == "watch") return withOutputChecked(runWatch(args));
        std::fprintf(stderr, "nuvra-cli: unknown command '%s' (see --help)\n", argv[1]);
        return 2;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "nuvra-cli: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nuvra-cli: %s\n", error.what());
        return 2;
    }
}
