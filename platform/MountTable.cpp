#include "MountTable.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/vorn_dir.h"

namespace nuvra {

namespace {

// mountinfo escapes blanks and backslashes in paths as three octal digits.
std::string unescapeMountPath(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto octal = [&](size_t k) { return i + k < text.size() && text[i + k] >= '0' && text[i + k] <= '7'; };
        if (text[i] == '\\' && octal(1) && octal(2) && octal(3)) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<MountEntry> readMountTable() {
    std::vector<MountEntry> entries;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
        std::istringstream fields(line);
        std::string mountId, parentId, majorMinor, rootInMount, mountPoint;
        fields >> mountId >> parentId >> majorMinor >> rootInMount >> mountPoint;
        size_t separator = line.find(" - ");
        size_t colon = majorMinor.find(':');
        if (separator == std::string::npos || colon == std::string::npos) continue;
        MountEntry entry;
        auto major = static_cast<uint32_t>(std::strtoul(majorMinor.c_str(), nullptr, 10));
        auto minor = static_cast<uint32_t>(std::strtoul(majorMinor.c_str() + colon + 1, nullptr, 10));
        entry.device = vorn_device_id(major, minor);
        entry.mountPoint = unescapeMountPath(mountPoint);
        std::istringstream(line.substr(separator + 3)) >> entry.type;
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isLocalDiskFileSystem(std::string_view type) {
    static constexpr std::string_view skipped[] = {
        "proc",       "sysfs",      "devtmpfs",   "devpts",   "tmpfs",    "ramfs",    "overlay",  "squashfs",
        "autofs",     "cifs",       "smb3",       "9p",       "iso9660",  "udf",      "debugfs",  "tracefs",
        "bpf",        "securityfs", "pstore",     "efivarfs", "configfs", "fusectl",  "mqueue",   "hugetlbfs",
        "binfmt_misc", "rpc_pipefs", "nsfs",      "selinuxfs", "binder",  "sockfs",   "pipefs",
    };
    if (type.empty() || type.starts_with("fuse") || type.starts_with("nfs") || type.starts_with("cgroup")) return false;
    return std::find(std::begin(skipped), std::end(skipped), type) == std::end(skipped);
}

}  // namespace nuvra
