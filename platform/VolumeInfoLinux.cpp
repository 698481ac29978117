#include "VolumeInfo.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "vorn_dir.h"

namespace nuvra {

namespace {

// Same idea as updatedb's PRUNEFS: nothing a person would look for by name lives on these.
bool isSkippedFileSystem(std::string_view type) {
    static constexpr std::string_view skipped[] = {
        "proc",  "sysfs",   "devtmpfs", "devpts", "tmpfs", "ramfs",   "overlay", "squashfs", "autofs",
        "nfs",   "nfs4",    "cifs",     "smb3",   "9p",    "iso9660", "udf",     "debugfs",  "tracefs",
        "bpf",   "securityfs", "pstore", "efivarfs", "configfs", "fusectl", "mqueue", "hugetlbfs",
        "binfmt_misc", "rpc_pipefs", "nsfs", "selinuxfs", "binder", "sockfs", "pipefs", "cgroup", "cgroup2",
    };
    if (type.starts_with("fuse") || type.starts_with("nfs") || type.starts_with("cgroup")) return true;
    return std::find(std::begin(skipped), std::end(skipped), type) != std::end(skipped);
}

}  // namespace

std::vector<int32_t> localDiskDevices() {
    std::vector<int32_t> devices;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
        std::istringstream fields(line);
        std::string mountId, parentId, majorMinor;
        fields >> mountId >> parentId >> majorMinor;
        size_t separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type;
        tail >> type;
        if (isSkippedFileSystem(type)) continue;
        size_t colon = majorMinor.find(':');
        if (colon == std::string::npos) continue;
        auto major = static_cast<uint32_t>(std::strtoul(majorMinor.c_str(), nullptr, 10));
        auto minor = static_cast<uint32_t>(std::strtoul(majorMinor.c_str() + colon + 1, nullptr, 10));
        int32_t device = vorn_device_id(major, minor);
        if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
    return devices;
}

bool pathIsCaseSensitive(const std::string& path) { return vorn_path_case_sensitive(path.c_str()) != 0; }

}  // namespace nuvra
