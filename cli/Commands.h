#pragma once

#include "Arguments.h"

namespace nuvra::cli {

int runIndex(Arguments& args);

}  // namespace nuvra::cli
