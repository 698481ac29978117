/*
 * Keeps one process-wide list of drive mount points and labels, which refresh() rebuilds and
 * current() hands out by reference.
 */
#include "system/DriveNames.h"

#include <optional>

#include "live/MountWatch.h"
#include "scan/IndexConfig.h"

namespace nuvra::app::DriveNames {

namespace {

std::optional<std::vector<DriveName>>& names() {
    static std::optional<std::vector<DriveName>> value;
    return value;
}

}  // namespace

void refresh() {
    std::vector<DriveName> found;
    for (const DriveMount& drive :
         offeredDrives(currentMountTable(), IndexConfig::userName(), IndexConfig::homeDirectory()))
        found.push_back(DriveName{drive.mountPoint, driveFacts(drive.mountPoint).label});
    names() = std::move(found);
}

const std::vector<DriveName>& current() {
    // Only an unset list triggers a read; one that came out empty counts as read.
    if (!names()) refresh();
    return *names();
}

}  // namespace nuvra::app::DriveNames
