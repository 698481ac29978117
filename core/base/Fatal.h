#pragma once

namespace nuvra {

// Structural limits (ids or arena offsets beyond 32 bits, allocation failure) are programming errors
// that no caller could recover from; they stop the process with one line on standard error.
[[noreturn]] void fatal(const char* what);

}  // namespace nuvra
