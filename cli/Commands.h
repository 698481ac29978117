/*
 * Declares the command entry points; `runIndex` returns 0, or 2 on failure.
 */
#pragma once

#include "Arguments.h"

namespace nuvra::cli {

int runIndex(Arguments& args);
int runSearch(Arguments& args);
int runWatch(Arguments& args);

}  // namespace nuvra::cli
