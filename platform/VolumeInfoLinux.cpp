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

std::vector<std::string> mountPointsBelow(const std::string& root) {
    std::string_view base = root;
    if (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
    std::vector<std::string> points;
    for (MountEntry& mount : readMountTable()) {
        const std::string& point = mount.mountPoint;
        bool below = base == "/" ? point.size() > 1 && point.starts_with('/')
                                 : point.size() > base.size() && point.starts_with(base) && point[base.size()] == '/';
        if (below && std::find(points.begin(), points.end(), point) == points.end())
            points.push_back(std::move(mount.mountPoint));
    }
    return points;
}

bool pathIsCaseSensitive(const std::string& path) { return vorn_path_case_sensitive(path.c_str()) != 0; }

}  // namespace nuvra
