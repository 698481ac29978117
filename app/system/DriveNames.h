#pragma once

#include <vector>

#include "settings/DriveChoices.h"

namespace nuvra::app {

// The names results on a drive are shown under: each drive that may be chosen, with its label. Read
// from the mount table at first use and again whenever the index reports drives coming or going.
// Main thread only.
namespace DriveNames {
const std::vector<DriveName>& current();
void refresh();
}  // namespace DriveNames

}  // namespace nuvra::app
