#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// One line of /proc/self/mountinfo: the device, the folder of the file system that is mounted (not "/"
// for a bind mount of a folder), where it is mounted, its file-system type and its source.
struct MountEntry {
    int32_t device = 0;  // vorn_device_id numbering
    std::string rootInMount;
    std::string mountPoint;
    std::string type;
    std::string source;
};

// The entries of a mountinfo text, in its order; lines that do not parse are skipped.
std::vector<MountEntry> parseMountTable(std::string_view mountinfo);

// Whether a file system of this type holds files a person looks for by name: not virtual, network or
// removable media (the same idea as updatedb's PRUNEFS).
bool isLocalDiskFileSystem(std::string_view type);

// A file system the user may bring into the index: a local disk mounted whole outside the system
// folders, which the standard configuration leaves out.
struct DriveMount {
    std::string mountPoint;
    std::string type;
    int32_t device = 0;
    // Mounted by the desktop where it puts drives that are plugged in (/media/USER, /run/media/USER).
    bool removable = false;
};

// The folders under which the desktop mounts the drives the user plugs in.
std::vector<std::string> removableDriveRoots(std::string_view user);

// The drives among the mount entries, in the table's order, each file system once. Left out: the root
// file system and whatever shares its device, bind mounts of a folder, virtual, network and optical
// file systems, and mounts in system and runtime folders ("/boot/efi", "/var", "/run/user/1000",
// ...). A drive mounted at a folder the standard configuration already indexes ("/home", "/data") is
// no choice either: it is part of the whole-disk index.
std::vector<DriveMount> offeredDrives(const std::vector<MountEntry>& table, std::string_view user,
                                      std::string_view home);

}  // namespace nuvra
