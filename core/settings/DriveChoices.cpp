/*
 * Builds the rows of a drive list and the short text for a result's folder. driveChoices joins the
 * offered drives with the chosen mount points, and title and hint turn one row into its texts.
 * folderText works apart from the rows, on a path and a list of named drives.
 */
#include "settings/DriveChoices.h"

#include <algorithm>

#include "present/L10n.h"
#include "present/Presentation.h"

namespace nuvra {

std::string DriveChoice::title() const { return facts.label.empty() ? mountPoint : facts.label; }

std::string DriveChoice::hint(bool chinese) const {
    std::string size = !mounted          ? L10n::text("settings.driveAbsent")
                       : facts.sizeBytes ? Presentation::sizeText(*facts.sizeBytes, chinese)
                                         : std::string();
    // Without a label the title already is the mount point, so the hint leaves it out.
    if (facts.label.empty()) return size;
    return size.empty() ? mountPoint : mountPoint + " · " + size;
}

std::vector<DriveChoice> driveChoices(const std::vector<DriveMount>& offered, const std::vector<std::string>& included,
                                      const std::function<DriveFacts(const std::string&)>& facts) {
    std::vector<DriveChoice> choices;
    for (const DriveMount& drive : offered) {
        DriveChoice choice;
        choice.mountPoint = drive.mountPoint;
        choice.facts = facts ? facts(drive.mountPoint) : DriveFacts{};
        choice.mounted = true;
        choice.included = std::find(included.begin(), included.end(), drive.mountPoint) != included.end();
        choice.removable = drive.removable;
        choices.push_back(std::move(choice));
    }
    // The check covers the rows added so far, so an absent drive listed twice still gets one row.
    for (const std::string& point : included) {
        if (std::any_of(choices.begin(), choices.end(), [&](const DriveChoice& c) { return c.mountPoint == point; }))
            continue;
        choices.push_back(DriveChoice{.mountPoint = point, .facts = {}, .mounted = false, .included = true});
    }
    return choices;
}

std::string folderText(std::string_view parentPath, std::string_view home, const std::vector<DriveName>& drives) {
    const DriveName* holding = nullptr;
    for (const DriveName& drive : drives) {
        const std::string& point = drive.mountPoint;
        // A mount point of "/" would be a prefix of every absolute path, so it is passed over.
        if (point.size() <= 1 || !parentPath.starts_with(point)) continue;
        // The prefix must end at a folder boundary: "/mnt/data" holds "/mnt/data/a" but not
        // "/mnt/data2".
        if (parentPath.size() != point.size() && parentPath[point.size()] != '/') continue;
        // The innermost drive names the folder.
        if (!holding || point.size() > holding->mountPoint.size()) holding = &drive;
    }
    if (!holding) return Presentation::abbreviate(parentPath, home);
    std::string name = holding->name;
    if (name.empty()) name = holding->mountPoint.substr(holding->mountPoint.rfind('/') + 1);
    std::string_view rest = parentPath.substr(holding->mountPoint.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return rest.empty() ? name : name + " › " + std::string(rest);
}

}  // namespace nuvra
