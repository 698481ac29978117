#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live/IndexUpdater.h"
#include "scan/MountInfo.h"

namespace nuvra {

// Tells of every change of the mount table: `changed` runs on a thread of its own, once or more after
// each mount, unmount or move, until the watch is destroyed. The kernel signals a change of
// /proc/self/mountinfo through poll, so nothing is read until something happened.
class MountTableWatch {
public:
    virtual ~MountTableWatch() = default;
};
std::unique_ptr<MountTableWatch> watchMountTable(std::function<void()> changed);

// The mount table of this process now.
std::vector<MountEntry> currentMountTable();

// What one change of the mount table did to the included drives, as the manager applied it.
struct DriveChange {
    std::vector<std::string> mounted;                        // read again through their mount points
    std::vector<std::string> unmounted;                      // their entries left the index
    std::vector<std::pair<std::string, std::string>> moved;  // a chosen drive found at another mount point
    ApplySummary applied;
    double elapsedMs = 0;
};
// One line per drive: "drive mounted: P, read in T ms (+I)", "drive unmounted: P, -R entries in T ms",
// "drive moved: FROM -> TO".
std::vector<std::string> logLines(const DriveChange& change);

// The local-disk file systems mounted at or below one of `drives` and strictly below `root`, by mount
// point: what the index follows of the drives now.
std::vector<std::pair<std::string, int32_t>> followedMounts(const std::vector<MountEntry>& table,
                                                            const std::vector<std::string>& drives,
                                                            const std::string& root);

}  // namespace nuvra
