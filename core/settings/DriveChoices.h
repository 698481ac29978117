#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scan/MountInfo.h"

namespace nuvra {

// What the system tells of a mounted drive without reading its folders: its file-system label (empty
// without one) and its size.
struct DriveFacts {
    std::string label;
    std::optional<uint64_t> sizeBytes;
};
// Of the file system mounted at `mountPoint` (the platform's FS_IOC_GETFSLABEL and statvfs).
DriveFacts driveFacts(const std::string& mountPoint);

// One row of the Drives section: an offered drive, or a chosen one that is not mounted now (so it
// can be turned off), in the mount table's order, the absent ones last in the order they were chosen.
struct DriveChoice {
    std::string mountPoint;
    DriveFacts facts;
    bool mounted = false;
    bool included = false;
    bool removable = false;

    // The label when there is one, else the mount point.
    std::string title() const;
    // "/mnt/data · 2.5 GB" under a label, the size alone under a mount point; "Not connected" for a
    // chosen drive that is not mounted.
    std::string hint(bool chinese) const;
};
std::vector<DriveChoice> driveChoices(const std::vector<DriveMount>& offered, const std::vector<std::string>& included,
                                      const std::function<DriveFacts(const std::string&)>& facts);

// A result's folder as the list shows it: inside a chosen drive, from the drive's mount point, named by
// its label or else its mount point's last folder ("Data › photos/2024", "Data" for the top); inside the
// home as "~/..."; anything else unchanged.
struct DriveName {
    std::string mountPoint;
    std::string name;
};
std::string folderText(std::string_view parentPath, std::string_view home, const std::vector<DriveName>& drives);

}  // namespace nuvra
