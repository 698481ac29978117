#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuvra {

class IndexConfig;

// Devices (as vorn_device_id numbers) of the local disk file systems mounted on this machine: the
// ones a whole-machine scan may enter. Virtual, network and removable-media file systems are left out.
std::vector<int32_t> localDiskDevices();

// Where file systems are mounted strictly below root, of any type, in the mount table's order. A
// mount or unmount changes no folder's status-change time, so it is found only by looking here.
std::vector<std::string> mountPointsBelow(const std::string& root);

// Devices of the included drives mounted below the configuration's root now, and of the folders on
// the way from the root to each: what a scan or a subtree read must enter to reach them. Looks at the
// folders themselves only, never into them.
std::vector<int32_t> driveDevices(const IndexConfig& config);

// Whether the volume (or casefolded folder) at path compares names byte for byte.
bool pathIsCaseSensitive(const std::string& path);

}  // namespace nuvra
