#pragma once

#include <string>
#include <vector>

#include "settings/DriveChoices.h"
#include "settings/SettingsSection.h"

class QLabel;

namespace nuvra::app {

class SettingsModel;
class SwitchControl;

// The Drives section of the settings: a switch for each drive that may be chosen (named by its label
// or mount point, with its size), a line saying so when there is none, and the switch for drives
// plugged in later. Rows are rebuilt only when the drives themselves changed.
class DrivesSection : public SettingsSection {
public:
    // `model` must outlive the section.
    explicit DrivesSection(SettingsModel& model);

    void sync();

    // For tests.
    const std::vector<SwitchControl*>& driveSwitches() const { return switches_; }
    const std::vector<QLabel*>& driveTitles() const { return titles_; }
    const std::vector<QLabel*>& driveHints() const { return hints_; }
    SwitchControl* removableSwitch() const { return removable_; }
    QLabel* emptyLabel() const { return empty_; }

    // The width a drive's title and hint may take before their middle gives way.
    static constexpr int textWidth = 400;

private:
    void rebuild();

    SettingsModel& model_;
    std::vector<DriveChoice> shown_;
    bool built_ = false;
    bool chinese_ = false;
    std::vector<SwitchControl*> switches_;
    std::vector<QLabel*> titles_;
    std::vector<QLabel*> hints_;
    QLabel* empty_ = nullptr;
    SwitchControl* removable_ = nullptr;
};

}  // namespace nuvra::app
