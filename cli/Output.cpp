/*
 * Flushes standard output to detect failed writes, and prints the search summary on standard
 * error, apart from the results.
 */
#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nuvra::cli {

int withOutputChecked(int status) {
    // The flush reveals failures of text still buffered, and `ferror` those of earlier writes.
    // `errno` may be 0 by then, hence the fallback to `EIO`.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    std::fprintf(stderr, "nuvra-cli: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 2;
}

void checkOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO));
}

void printSummary(int64_t total, double elapsedMs, bool cutShort, int64_t budgetMs) {
    std::fprintf(stderr, "%lld results in %.1f ms\n", static_cast<long long>(total), elapsedMs);
    if (cutShort) std::fprintf(stderr, "(cut short after %lld ms)\n", static_cast<long long>(budgetMs));
}

}  // namespace nuvra::cli
