#pragma once

#include <string>

#include "live/IndexListener.h"

namespace nuvra::app {

// What the user reads when the index could not do part of its job, in the interface's language: the
// tray menu's first line and the panel's toast. `root` is the indexed folder, named where it matters.
std::string indexProblemText(IndexFailure failure, const std::string& root);

}  // namespace nuvra::app
