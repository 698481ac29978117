#pragma once

#include <QScrollArea>
#include <array>
#include <string>
#include <vector>

#include "settings/SettingsSection.h"

class QLabel;

namespace nuvra::app {

class DrivesSection;
class FormButton;
class RecorderButton;
class RemoveButton;
class SettingsModel;
class SwitchControl;

// The settings as a scrolling column of grouped sections: General (login, shortcut, pinyin), Index
// (figures, permission, rebuild), Index Scope (four switches), Drives and Excluded Folders. It shows the model
// and sends every change to it; it decides nothing itself.
class SettingsForm : public QScrollArea {
public:
    // `model` must outlive the form.
    explicit SettingsForm(SettingsModel& model, QWidget* parent = nullptr);
    ~SettingsForm() override;

    // Puts the model's state on the widgets.
    void sync();

    // For tests and the window.
    RecorderButton* recorder() const { return recorder_; }
    SwitchControl* loginSwitch() const { return login_; }
    SwitchControl* pinyinSwitch() const { return pinyin_; }
    SwitchControl* scopeSwitch(size_t index) const { return scopes_.at(index); }
    FormButton* rebuildButton() const { return rebuild_; }
    FormButton* copyCommandButton() const { return copy_; }
    FormButton* addFolderButton() const { return addFolder_; }
    QLabel* loginNote() const { return loginRow_.note; }
    QLabel* shortcutNote() const { return shortcutRow_.note; }
    QLabel* countLabel() const { return count_; }
    QLabel* scanDateLabel() const { return indexRow_.hint; }
    QLabel* permissionStatus() const { return status_; }
    const std::vector<RemoveButton*>& removeButtons() const { return removes_; }
    const std::vector<QLabel*>& excludedLabels() const { return excludedLabels_; }
    QLabel* emptyExcludedLabel() const { return noExcluded_; }
    DrivesSection* drivesSection() const { return drives_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void styleScrollBar();
    SettingsSection* general();
    SettingsSection* index();
    SettingsSection* scope();
    SettingsSection* excluded();
    void syncExcluded();

    SettingsModel& model_;
    SwitchControl* login_ = nullptr;
    RecorderButton* recorder_ = nullptr;
    SwitchControl* pinyin_ = nullptr;
    std::array<SwitchControl*, 4> scopes_{};
    QLabel* count_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* dot_ = nullptr;
    FormButton* copy_ = nullptr;
    QLabel* command_ = nullptr;
    FormButton* rebuild_ = nullptr;
    FormButton* addFolder_ = nullptr;
    QLabel* noExcluded_ = nullptr;
    SettingsSection* excluded_ = nullptr;
    DrivesSection* drives_ = nullptr;
    std::vector<RemoveButton*> removes_;
    std::vector<QLabel*> excludedLabels_;
    std::vector<std::string> shownExcluded_;
    bool excludedShown_ = false;
    SettingsRow loginRow_, shortcutRow_, indexRow_;
};

}  // namespace nuvra::app
