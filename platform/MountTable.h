#pragma once

#include <vector>

#include "scan/MountInfo.h"

namespace nuvra {

// The mount table of this process, /proc/self/mountinfo.
std::vector<MountEntry> readMountTable();

}  // namespace nuvra
