/*
 * Feeds a made-up mount table through the settings model and checks the rows that the drives
 * section of the settings window builds from it. The text is parsed again each time the model asks
 * for mounts, so a test can plug in a drive by appending a line and refreshing. Clicks on the
 * switches travel the other way: into the in-memory store, and out through a counted configuration
 * callback.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "TempTree.h"
#include "present/L10n.h"
#include "settings/DrivesSection.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsModel.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/SwitchControl.h"

namespace nuvra::app {
namespace {

using Paths = std::vector<std::string>;

// Lines in the format of Linux's mountinfo: the root, a tmpfs and the EFI partition. None of them
// may become a row, which the first case checks by using this text alone.
const std::string kSystem =
    "22 1 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n"
    "25 22 0:23 / /run rw - tmpfs tmpfs rw\n"
    "26 22 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n";

// A settings window whose mount table is the given text; drives answer with the label "Data" for
// /mnt/data and none otherwise, and 2 GB each.
struct Window {
    // The chosen drives are stored before the model is built, so it starts as if an earlier run
    // had saved them. The callbacks capture this, so a Window must stay where it was constructed.
    Window(test::TempTree& tree, std::string table, Paths chosen) : table(std::move(table)) {
        settings.set(SettingsPreferences::includedDrives, chosen);
        SettingsModel::Options options;
        options.loginItem = LoginItem(tree.path("autostart"), "/x/nuvra");
        options.home = "/home/ana";
        options.user = "ana";
        options.fullDiskAccess = [] { return true; };
        // The parameter has the same name and was moved from, so the lambda must go through this->
        // to read the member, which tests change later.
        options.mountTable = [this] { return parseMountTable(this->table); };
        options.driveFacts = [](const std::string& point) {
            return DriveFacts{.label = point == "/mnt/data" ? "Data" : "", .sizeBytes = 2'000'000'000};
        };
        model = std::make_unique<SettingsModel>(settings, std::move(options));
        model->onConfigChange = [this] { ++configChanges; };
        controller = std::make_unique<SettingsWindowController>(*model);
    }
    DrivesSection& section() const { return *controller->window()->form()->drivesSection(); }
    // Flattens each row to "title | hint | on/off" so that whole lists can be compared. The
    // titles, hints and switches are parallel lists: index i is the same drive in all three.
    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (size_t i = 0; i < section().driveTitles().size(); ++i)
            rows.push_back(section().driveTitles()[i]->text().toStdString() + " | " +
                           section().driveHints()[i]->text().toStdString() + " | " +
                           (section().driveSwitches()[i]->on() ? "on" : "off"));
        return rows;
    }

    std::string table;
    // Declared before the model and the controller so that it is destroyed after them: the
    // controller works on the model, and the model on this store.
    MemoryKeyValueStore settings;
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<SettingsWindowController> controller;
    int configChanges = 0;
};

TEST(DrivesSectionTest, TheSectionShowsTheDrivesOfTheMountTable) {
    L10n::setSnapshotChinese(false);
    struct Case {
        const char* name;
        std::string table;
        Paths chosen;
        std::vector<std::string> rows;
    };
    // A label takes the title and moves the mount point into the hint, as in "Data | /mnt/data · 2
    // GB"; without one the mount point itself is the title. The nfs4 line in the second case
    // yields no row, and a chosen path absent from the table comes after the mounted drives.
    const Case cases[] = {
        {.name = "nothing but the system", .table = kSystem, .chosen = {}, .rows = {}},
        {.name = "a labelled partition chosen, a plugged-in stick not",
         .table = kSystem + "40 22 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n"
                            "41 25 8:17 / /run/media/ana/STICK rw - exfat /dev/sdb1 rw\n"
                            "42 22 0:60 / /mnt/nas rw - nfs4 nas:/x rw\n",
         .chosen = {"/mnt/data"},
         .rows = {"Data | /mnt/data · 2 GB | on", "/run/media/ana/STICK | 2 GB | off"}},
        {.name = "a chosen drive that is not plugged in stays, to be turned off",
         .table = kSystem + "40 22 8:1 / /srv rw - xfs /dev/sda1 rw\n",
         .chosen = {"/mnt/backup"},
         .rows = {"/srv | 2 GB | off", "/mnt/backup | Not connected | on"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree tree;
        Window w(tree, c.table, c.chosen);
        EXPECT_EQ(w.shown(), c.rows);
        // The label for an empty list exists exactly when there are no rows; otherwise the pointer
        // is null.
        EXPECT_EQ(w.section().emptyLabel() != nullptr, c.rows.empty());
        EXPECT_FALSE(w.section().removableSwitch()->on());
    }
}

// Switches store the mount points and the removable setting and ask for the new configuration; a
// drive plugged in while the window is open appears on the next refresh.
TEST(DrivesSectionTest, SwitchesStoreTheChoiceAndPluggedDrivesAppear) {
    L10n::setSnapshotChinese(false);
    test::TempTree tree;
    Window w(tree, kSystem + "40 22 8:1 / /mnt/data rw - ext4 /dev/sda1 rw\n", {});
    ASSERT_EQ(w.section().driveSwitches().size(), 1u);
    w.section().driveSwitches()[0]->click();
    EXPECT_EQ(w.settings.stringArray(SettingsPreferences::includedDrives), Paths{"/mnt/data"});
    EXPECT_EQ(w.configChanges, 1);
    EXPECT_TRUE(w.section().driveSwitches()[0]->on());

    w.section().removableSwitch()->click();
    EXPECT_TRUE(w.settings.boolean(SettingsPreferences::indexRemovableDrives));
    EXPECT_EQ(w.configChanges, 2);

    // The mount table callback reads this string at each call, so the longer text takes effect at
    // the refresh below.
    w.table += "41 22 8:33 / /media/ana/CAMERA rw - vfat /dev/sdc1 rw\n";
    w.model->refresh();
    // Plugged in while removable drives are indexed: it is in, whatever its own switch said.
    EXPECT_EQ(w.shown(), (std::vector<std::string>{"Data | /mnt/data · 2 GB | on", "/media/ana/CAMERA | 2 GB | on"}));
    EXPECT_FALSE(w.section().driveSwitches()[1]->isEnabled());
    // With removable drives off again, the camera falls back to its own switch, which is off
    // because its path was never stored. The data partition keeps its state throughout, as it does
    // not depend on this setting.
    w.section().removableSwitch()->click();
    EXPECT_EQ(w.shown(), (std::vector<std::string>{"Data | /mnt/data · 2 GB | on", "/media/ana/CAMERA | 2 GB | off"}));
    EXPECT_TRUE(w.section().driveSwitches()[1]->isEnabled());
    w.section().driveSwitches()[0]->click();
    EXPECT_EQ(w.settings.stringArray(SettingsPreferences::includedDrives), Paths{});
    // Four clicks, four changes: data on, removable on, removable off, data off. The refresh that
    // found the camera added none.
    EXPECT_EQ(w.configChanges, 4);
}

}  // namespace
}  // namespace nuvra::app
