/*
 * Turns the outcome of a mount change into log lines, and reduces a mount table to the mounts the
 * index follows. Both functions work only on their arguments and keep no state.
 */
#include "live/MountWatch.h"

#include <algorithm>
#include <cstdio>

#include "live/FSWatcher.h"

namespace nuvra {

std::vector<std::string> logLines(const DriveChange& change) {
    std::vector<std::string> lines;
    char line[256];
    for (const auto& [from, to] : change.moved) lines.push_back("drive moved: " + from + " -> " + to);
    for (const std::string& point : change.mounted) {
        // The buffer holds just the numbers and fixed words; the mount point is joined as a
        // string, so a long path is not cut. Time and count belong to the whole change, so two
        // drives mounted together show the same figures.
        std::snprintf(line, sizeof line, ", read in %.0f ms (+%lld)", change.elapsedMs,
                      static_cast<long long>(change.applied.inserted));
        lines.push_back("drive mounted: " + point + line);
    }
    for (const std::string& point : change.unmounted) {
        std::snprintf(line, sizeof line, ", -%lld entries in %.0f ms", static_cast<long long>(change.applied.removed),
                      change.elapsedMs);
        lines.push_back("drive unmounted: " + point + line);
    }
    return lines;
}

std::vector<std::pair<std::string, int32_t>> followedMounts(const std::vector<MountEntry>& table,
                                                            const std::vector<std::string>& drives,
                                                            const std::string& root) {
    std::vector<std::pair<std::string, int32_t>> mounts;
    for (const MountEntry& mount : table) {
        const std::string& point = mount.mountPoint;
        if (point == root || !isAtOrBelow(point, root) || !isLocalDiskFileSystem(mount.type)) continue;
        // With no drives chosen this holds for every mount, and the result is empty.
        if (std::none_of(drives.begin(), drives.end(), [&](const std::string& d) { return isAtOrBelow(point, d); }))
            continue;
        // A later mount on the same point hides the earlier one.
        auto same = std::find_if(mounts.begin(), mounts.end(), [&](const auto& m) { return m.first == point; });
        // If /media/a is listed with device 10 and then 11, the result has one entry for it, with
        // device 11.
        if (same != mounts.end())
            same->second = mount.device;
        else
            mounts.emplace_back(point, mount.device);
    }
    // Sorting makes the result independent of the table's order, so two results can be compared
    // directly.
    std::sort(mounts.begin(), mounts.end());
    return mounts;
}

}  // namespace nuvra
