#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// One line of /proc/self/mountinfo: the device, where it is mounted, and its file-system type.
struct MountEntry {
    int32_t device = 0;  // vorn_device_id numbering
    std::string mountPoint;
    std::string type;
};

std::vector<MountEntry> readMountTable();

// Whether a file system of this type holds files a person looks for by name: not virtual, network or
// removable media (the same idea as updatedb's PRUNEFS).
bool isLocalDiskFileSystem(std::string_view type);

}  // namespace nuvra
