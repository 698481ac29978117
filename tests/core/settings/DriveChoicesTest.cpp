/*
 * Checks that folderText labels a folder by its drive's name and the remaining path, falling back
 * to a tilde for home or the unchanged path.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "settings/DriveChoices.h"

namespace nuvra {
namespace {

TEST(DriveChoicesTest, AFolderOnADriveIsShownFromItsMountPoint) {
    // Inner is nested in Data and listed later, so taking the first match would give "Data ›
    // inner/a".
    const std::vector<DriveName> drives = {
        {.mountPoint = "/mnt/data", .name = "Data"},
        {.mountPoint = "/run/media/ana/STICK", .name = ""},
        {.mountPoint = "/mnt/data/inner", .name = "Inner"},
    };
    struct Case {
        std::string_view parent;
        std::string_view shown;
    };
    // "/mnt/database/x" begins with "/mnt/data" but not at a component boundary, so it must stay
    // whole.
    const Case cases[] = {
        {.parent = "/mnt/data/photos/2024", .shown = "Data › photos/2024"},
        {.parent = "/mnt/data", .shown = "Data"},
        {.parent = "/mnt/database/x", .shown = "/mnt/database/x"},
        {.parent = "/run/media/ana/STICK/docs", .shown = "STICK › docs"},
        {.parent = "/mnt/data/inner/a", .shown = "Inner › a"},
        {.parent = "/home/ana/docs", .shown = "~/docs"},
        {.parent = "/mnt", .shown = "/mnt"},
    };
    // Streaming the parent identifies the failing row, and EXPECT_EQ lets later rows run.
    for (const Case& c : cases) EXPECT_EQ(folderText(c.parent, "/home/ana", drives), c.shown) << c.parent;
}

}  // namespace
}  // namespace nuvra
