/*
 * Turns the text of a Linux mountinfo table into entries and picks from them the disks a user can
 * be offered for indexing. The caller passes the table text in; `parseMountTable` keeps its line
 * order, and `offeredDrives` depends on that order to tell which of two mounts came first. Each
 * entry is then tested by device, file system type and place, and finally against the standard
 * `IndexConfig`, so that a disk the index already covers is not offered again.
 */
#include "scan/MountInfo.h"

#include <algorithm>
#include <charconv>

#include "base/vorn_dir.h"
#include "scan/IndexConfig.h"

namespace nuvra {

namespace {

// mountinfo escapes blanks and backslashes in paths as three octal digits.
std::string unescapeMountPath(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first, so a backslash near the end of the text is copied as it
        // stands instead of being read past. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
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

// Splits off the next blank-separated field.
std::string_view nextField(std::string_view& rest) {
    // The returned view points into the caller's text. `rest` is left starting at the blank after
    // the field, which the next call skips; once nothing but blanks remains, the result is empty.
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = std::min(rest.find(' '), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

bool isUnder(std::string_view p, std::string_view q) {
    // "/" needs its own case: for "/mnt" the boundary test below would look at 'm' and fail. That
    // test keeps "/media/annex" from counting as under "/media/ann".
    if (q == "/") return p.starts_with('/');
    return p.starts_with(q) && (p.size() == q.size() || p[q.size()] == '/');
}

// Where the system and the running session keep their own mounts. /srv is a system folder to the
// index's lists, but it is where servers keep their data partitions, so a drive there is offered.
constexpr std::string_view kSystemMountPlaces[] = {
    "/proc", "/sys",  "/dev", "/tmp",   "/boot",  "/usr",    "/var",  "/etc",        "/opt",
    "/bin",  "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/snap", "/.snapshots",
};

}  // namespace

std::vector<MountEntry> parseMountTable(std::string_view mountinfo) {
    std::vector<MountEntry> entries;
    while (!mountinfo.empty()) {
        size_t newline = std::min(mountinfo.find('\n'), mountinfo.size());
        std::string_view line = mountinfo.substr(0, newline);
        // Clamped because the last line may lack its newline. The line is consumed before any
        // check, so a `continue` below cannot loop on it.
        mountinfo.remove_prefix(std::min(newline + 1, mountinfo.size()));
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw"
        size_t separator = line.find(" - ");
        // The number of optional fields before the dash varies, so the type and source are found
        // from the separator, not by counting. Blanks inside paths are escaped and cannot imitate
        // it.
        if (separator == std::string_view::npos) continue;
        std::string_view fields = line.substr(0, separator);
        nextField(fields);  // mount id
        nextField(fields);  // parent id
        std::string_view majorMinor = nextField(fields);
        std::string_view rootInMount = nextField(fields);
        std::string_view mountPoint = nextField(fields);
        size_t colon = majorMinor.find(':');
        if (colon == std::string_view::npos || mountPoint.empty()) continue;
        uint32_t major = 0, minor = 0;
        // "98:0" gives major 98 and minor 0; a part without leading digits or too large for 32
        // bits drops the line.
        if (std::from_chars(majorMinor.data(), majorMinor.data() + colon, major).ec != std::errc() ||
            std::from_chars(majorMinor.data() + colon + 1, majorMinor.data() + majorMinor.size(), minor).ec !=
                std::errc())
            continue;
        std::string_view tail = line.substr(separator + 3);
        MountEntry entry;
        entry.device = vorn_device_id(major, minor);
        entry.rootInMount = unescapeMountPath(rootInMount);
        entry.mountPoint = unescapeMountPath(mountPoint);
        entry.type = std::string(nextField(tail));
        entry.source = unescapeMountPath(nextField(tail));
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isLocalDiskFileSystem(std::string_view type) {
    static constexpr std::string_view skipped[] = {
        "proc",        "sysfs",      "devtmpfs", "devpts",    "tmpfs",    "ramfs",   "overlay", "squashfs",
        "autofs",      "cifs",       "smb3",     "9p",        "iso9660",  "udf",     "debugfs", "tracefs",
        "bpf",         "securityfs", "pstore",   "efivarfs",  "configfs", "fusectl", "mqueue",  "hugetlbfs",
        "binfmt_misc", "rpc_pipefs", "nsfs",     "selinuxfs", "binder",   "sockfs",  "pipefs",
    };
    // Prefixes also cover variants such as "fuseblk", "nfs4" and "cgroup2". A type that is neither
    // matched here nor listed above counts as a local disk.
    if (type.empty() || type.starts_with("fuse") || type.starts_with("nfs") || type.starts_with("cgroup")) return false;
    return std::find(std::begin(skipped), std::end(skipped), type) == std::end(skipped);
}

std::vector<std::string> removableDriveRoots(std::string_view user) {
    // An empty name or one with a slash would yield a folder other than the user's own, so no
    // mount is then treated as removable.
    if (user.empty() || user.find('/') != std::string_view::npos) return {};
    return {"/media/" + std::string(user), "/run/media/" + std::string(user)};
}

std::vector<DriveMount> offeredDrives(const std::vector<MountEntry>& table, std::string_view user,
                                      std::string_view home) {
    const IndexConfig standard = IndexConfig::standard(/*limited=*/false, home);
    const std::vector<std::string> removableRoots = removableDriveRoots(user);
    int32_t rootDevice = -1;
    // The last "/" entry wins, as a later mount hides the earlier one.
    for (const MountEntry& mount : table)
        if (mount.mountPoint == "/") rootDevice = mount.device;
    std::vector<DriveMount> drives;
    for (const MountEntry& mount : table) {
        const std::string& point = mount.mountPoint;
        // A root other than "/" means that only part of a file system is mounted here, as with a
        // bind mount. The device test drops further mounts of the system disk.
        if (point == "/" || !point.starts_with('/') || mount.rootInMount != "/" || mount.device == rootDevice) continue;
        if (!isLocalDiskFileSystem(mount.type)) continue;
        bool removable = std::any_of(removableRoots.begin(), removableRoots.end(),
                                     [&](const std::string& root) { return isUnder(point, root) && point != root; });
        // Removable drives skip these place tests, since "/run/media/<user>" would otherwise fall
        // to the "/run" one.
        if (!removable) {
            if (isUnder(point, "/run")) continue;
            if (std::any_of(std::begin(kSystemMountPlaces), std::end(kSystemMountPlaces),
                            [&](std::string_view place) { return isUnder(point, place); }))
                continue;
            // A disk at "/data" is indexed along with "/" and needs no offer; one at "/mnt/disk"
            // is left out by the standard lists, so it stays a candidate.
            if (!standard.isExcluded(point, /*isDirectory=*/true)) continue;
        }
        // A file system mounted twice is offered where it was mounted first; a later mount over the same
        // point hides the earlier one, so it takes its place.
        auto same = std::find_if(drives.begin(), drives.end(), [&](const DriveMount& drive) {
            return drive.device == mount.device || drive.mountPoint == point;
        });
        if (same != drives.end()) {
            // Replacing in place keeps the drive's position in the list. With one device at
            // "/mnt/a" and then "/mnt/b", only "/mnt/a" is offered.
            if (same->mountPoint == point) *same = DriveMount{point, mount.type, mount.device, removable};
            continue;
        }
        drives.push_back(DriveMount{point, mount.type, mount.device, removable});
    }
    return drives;
}

}  // namespace nuvra
