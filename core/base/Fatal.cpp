/*
 * Writes the reason to stderr and aborts, so no destructors run.
 */
#include "base/Fatal.h"

#include <cstdio>
#include <cstdlib>

namespace nuvra {

void fatal(const char* what) {
    std::fprintf(stderr, "Nuvra: fatal: %s\n", what);
    std::abort();
}

}  // namespace nuvra
