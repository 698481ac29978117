#include "scan/VolumeInfo.h"

#include <algorithm>
#include <string_view>

#include "base/vorn_dir.h"
#include "MountTable.h"

namespace nuvra {

std::vector<int32_t> localDiskDevices() {
    std::vector<int32_t> devices;
    for (const MountEntry& mount : readMountTable()) {
        if (!isLocalDiskFileSystem(mount.type)) continue;
        if (std::find(devices.begin(), devices.end(), mount.device) == devices.end()) devices.push_back(mount.device);
    }
    return devices;
}

bool pathIsCaseSensitive(const std::string& path) { return vorn_path_case_sensitive(path.c_str()) != 0; }

}  // namespace nuvra
