/*
 * Finds an identifier for the file system on a device and returns it as UUID text. fileSystemUuid
 * goes through the device's mount points, opens the first one that really leads to the device and
 * passes it to identityOf. That tries the generic ioctl, then the ext4 one, then the id from
 * fstatfs, and gives nullopt when none yields a nonzero value.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/vorn_dir.h"
#include "live/FSWatcher.h"
#include "MountTable.h"

namespace nuvra {

namespace {

// Declared here because the installed kernel headers predate them.
struct FsUuid2 {
    uint8_t len;
    uint8_t uuid[16];
};
#define NUVRA_FS_IOC_GETFSUUID _IOR(0x15, 0, FsUuid2)

struct Ext4FsUuid {
    uint32_t length;
    uint32_t flags;
    uint8_t uuid[16];
};
// The request number encodes the size of this 8-byte header, while the call itself passes an
// Ext4FsUuid, which has the same two fields followed by room for the uuid.
struct Ext4FsUuidHeader {
    uint32_t length;
    uint32_t flags;
};
#define NUVRA_EXT4_IOC_GETFSUUID _IOR('f', 44, Ext4FsUuidHeader)

using Uuid = std::array<uint8_t, 16>;

std::string formatUuid(const Uuid& bytes) {
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool allZero(const Uuid& bytes) {
    for (uint8_t byte : bytes)
        if (byte) return false;
    return true;
}

// The ioctls need an open file on the device, so the device's mount points are looked up first.
std::vector<std::string> mountPointsOf(int32_t device) {
    std::vector<std::string> points;
    for (MountEntry& mount : readMountTable())
        if (mount.device == device) points.push_back(std::move(mount.mountPoint));
    return points;
}

std::optional<std::string> identityOf(int fd) {
    FsUuid2 generic{};
    generic.len = sizeof generic.uuid;
    if (ioctl(fd, NUVRA_FS_IOC_GETFSUUID, &generic) == 0 && generic.len == 16) {
        Uuid bytes;
        std::copy(std::begin(generic.uuid), std::end(generic.uuid), bytes.begin());
        // An all-zero uuid counts as none, so the next source is tried.
        if (!allZero(bytes)) return formatUuid(bytes);
    }
    Ext4FsUuid ext4{};
    ext4.length = sizeof ext4.uuid;
    if (ioctl(fd, NUVRA_EXT4_IOC_GETFSUUID, &ext4) == 0 && ext4.length == 16) {
        Uuid bytes;
        std::copy(std::begin(ext4.uuid), std::end(ext4.uuid), bytes.begin());
        if (!allZero(bytes)) return formatUuid(bytes);
    }
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return std::nullopt;
    int values[2];
    static_assert(sizeof values == sizeof fs.f_fsid);
    std::memcpy(values, &fs.f_fsid, sizeof values);
    // The casts to uint32_t keep a negative second half from sign-extending over the first.
    uint64_t fsid = (uint64_t{static_cast<uint32_t>(values[0])} << 32) | static_cast<uint32_t>(values[1]);
    if (fsid == 0) return std::nullopt;
    Uuid bytes{};
    // The id fills the last eight bytes, highest byte first: halves 0x01020304 and 0x05060708 give
    // 00000000-0000-0000-0102-030405060708.
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(fsid >> (56 - 8 * i));
    return formatUuid(bytes);
}

}  // namespace

std::optional<std::string> fileSystemUuid(int32_t device) {
    for (const std::string& point : mountPointsOf(device)) {
        int fd = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info;
        // Another mount may hide this one at the same point.
        if (fstat(fd, &info) != 0 || vorn_device_id(major(info.st_dev), minor(info.st_dev)) != device) {
            close(fd);
            continue;
        }
        std::optional<std::string> identity = identityOf(fd);
        close(fd);
        // The first mount point that passes the check decides, even when it yields no identity.
        return identity;
    }
    return std::nullopt;
}

}  // namespace nuvra
