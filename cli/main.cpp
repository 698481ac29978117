#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usageText =
    "usage: nuvra-cli COMMAND [OPTIONS]\n"
    "\n"
    "Instant file-name search over an in-memory index.\n"
    "\n"
    "commands:\n"
    "  index     scan a folder and build its index\n"
    "  search    search an index\n"
    "  watch     keep an index live and answer queries from standard input\n"
    "\n"
    "Run 'nuvra-cli COMMAND --help' for the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(usageText, stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "nuvra-cli: unknown command '%s'\n", argv[1]);
    return 2;
}
