/*
 * Answers questions about mounted volumes: which devices hold local disks, which mount points lie
 * below a folder, which devices the chosen drives span, and a drive's size and label. The lists
 * come from a fresh read of the mount table, hold no duplicates and keep the order in which
 * entries were found. driveDevices also asks the file system about each folder on the way to a
 * drive.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "MountTable.h"
#include "base/vorn_dir.h"
#include "scan/IndexConfig.h"
#include "scan/VolumeInfo.h"
#include "settings/DriveChoices.h"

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
    // The root "/" keeps its slash, since it is compared as such below.
    if (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
    std::vector<std::string> points;
    for (MountEntry& mount : readMountTable()) {
        const std::string& point = mount.mountPoint;
        // The root itself is left out, and the slash test keeps /mnt/database from counting as
        // below /mnt/data.
        bool below = base == "/" ? point.size() > 1 && point.starts_with('/')
                                 : point.size() > base.size() && point.starts_with(base) && point[base.size()] == '/';
        if (below && std::find(points.begin(), points.end(), point) == points.end())
            points.push_back(std::move(mount.mountPoint));
    }
    return points;
}

namespace {

// Unlike the test in mountPointsBelow, this one also accepts p equal to q.
bool isUnder(std::string_view p, std::string_view q) {
    if (q == "/") return p.starts_with('/');
    return p.starts_with(q) && (p.size() == q.size() || p[q.size()] == '/');
}

void addDevice(std::vector<int32_t>& devices, int32_t device) {
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
}

}  // namespace

std::vector<int32_t> driveDevices(const IndexConfig& config) {
    std::vector<int32_t> devices;
    if (config.includedDrives().empty()) return devices;
    const std::string& root = config.rootPath();
    const std::vector<MountEntry> table = readMountTable();
    for (const std::string& drive : config.includedDrives()) {
        if (!isUnder(drive, root) || drive == root) continue;
        // Each folder from the root down to the drive, the drive included.
        for (size_t end = root.size() == 1 ? 1 : root.size() + 1; end <= drive.size(); ++end) {
            // Stops only at whole path components: with root / and drive /media/usb, end 6 gives
            // /media and end 10 gives /media/usb.
            if (end != drive.size() && drive[end] != '/') continue;
            int32_t dev = 0;
            uint64_t fileid = 0;
            uint32_t type = 0;
            // A folder that cannot be identified ends the walk, as nothing deeper can be reached
            // through it; devices already added stay, and the mounts below the drive are still
            // looked up.
            if (vorn_path_identity(drive.substr(0, end).c_str(), &dev, &fileid, &type) != 0 || type != 1) break;
            addDevice(devices, dev);
        }
        // Drives plugged in below a chosen folder (the desktop's removable-drive folder) come with it.
        for (const MountEntry& mount : table)
            if (isUnder(mount.mountPoint, drive) && isLocalDiskFileSystem(mount.type)) addDevice(devices, mount.device);
    }
    return devices;
}

// The label through the kernel's generic ioctl (ext4, btrfs, xfs, f2fs; FAT and exFAT on newer
// kernels): opening the top folder lists nothing. Where the ioctl is missing the drive has no label.
DriveFacts driveFacts(const std::string& mountPoint) {
    DriveFacts facts;
    struct statvfs fs;
    // Blocks are counted in units of f_frsize; widening before the multiplication avoids overflow
    // where the field is narrower than 64 bits.
    if (statvfs(mountPoint.c_str(), &fs) == 0) facts.sizeBytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
#ifdef FS_IOC_GETFSLABEL
    int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    // The kernel refuses O_NOATIME to a caller who neither owns the folder nor is privileged, so
    // the open is repeated without it.
    if (fd < 0) fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        char label[FSLABEL_MAX + 1] = {};
        // The extra zeroed byte and the bounded length cope with a label that fills all
        // FSLABEL_MAX bytes.
        if (ioctl(fd, FS_IOC_GETFSLABEL, label) == 0) facts.label.assign(label, strnlen(label, FSLABEL_MAX));
        close(fd);
    }
#endif
    return facts;
}

bool pathIsCaseSensitive(const std::string& path) { return vorn_path_case_sensitive(path.c_str()) != 0; }

}  // namespace nuvra
