#pragma once

#include <cstdint>

namespace nuvra::cli {

// Output that never reached its reader is a failure, whatever the command thought of its work: the
// status, or 2 after reporting the failed write.
int withOutputChecked(int status);

// Fails with the one line to show when standard output could not be written: a summary would count
// results nobody received.
void checkOutput();

// The line on standard error after a search, with the note when it was cut short after `budgetMs`.
void printSummary(int64_t total, double elapsedMs, bool cutShort, int64_t budgetMs);

}  // namespace nuvra::cli
