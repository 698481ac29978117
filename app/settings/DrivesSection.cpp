/*
 * Builds one switch row per drive the model lists, plus a last row for removable drives in
 * general, and keeps them in step with the model. A toggle goes straight to the model; sync() then
 * brings the switches up to date and calls rebuild() first if the list or the language differs
 * from what was last built. The switches, titles and hints are kept in the order of the drives, so
 * an index means the same drive in each list.
 */
#include "settings/DrivesSection.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

#include "present/L10n.h"
#include "settings/SettingsModel.h"
#include "settings/SwitchControl.h"

namespace nuvra::app {

namespace {

QString text(std::string_view key) { return QString::fromStdString(L10n::text(key)); }

// Compares only what a row is built from. A change of included or removable alone needs no
// rebuild, since sync() reads both anew for the existing switches.
bool sameRows(const std::vector<DriveChoice>& a, const std::vector<DriveChoice>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const DriveChoice& x, const DriveChoice& y) {
        return x.mountPoint == y.mountPoint && x.facts.label == y.facts.label &&
               x.facts.sizeBytes == y.facts.sizeBytes && x.mounted == y.mounted;
    });
}

// A label or a path on one line; too long, its middle gives way, so the start (which drive) and the end
// both stay readable. The whole text is the tooltip.
void elide(QLabel* label, const QString& full) {
    // The label holds the shortened text afterwards, so a difference from the full one means it
    // was cut.
    label->setText(QFontMetrics(label->font()).elidedText(full, Qt::ElideMiddle, DrivesSection::textWidth));
    if (label->text() != full) label->setToolTip(full);
}

}  // namespace

DrivesSection::DrivesSection(SettingsModel& model)
    : SettingsSection(text("settings.drives"), text("settings.drivesHint")), model_(model) {
    sync();
}

void DrivesSection::rebuild() {
    // The copy is both the source of the rows below and what the next sync() compares with the
    // model.
    shown_ = model_.drives();
    chinese_ = L10n::chinese();
    built_ = true;
    removeRowsFrom(0);
    switches_.clear();
    titles_.clear();
    hints_.clear();
    empty_ = nullptr;
    if (shown_.empty()) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 10, 12, 10);
        empty_ = settingsLabel(text("settings.noDrives"), 13, true);
        line->addWidget(empty_);
        addRow(row);
    }
    for (const DriveChoice& drive : shown_) {
        auto* control = new SwitchControl;
        // The handler keeps its own copy of the mount point, because shown_ is replaced by the
        // next rebuild.
        const std::string mountPoint = drive.mountPoint;
        control->onToggle = [this, mountPoint](bool on) { model_.setDrive(mountPoint, on); };
        const QString title = QString::fromStdString(drive.title());
        control->setAccessibleName(title);
        SettingsRow row = SettingsRow::make(title, QString::fromStdString(drive.hint(chinese_)), control);
        elide(row.title, title);
        // elide() measures for a single line, so wrapping is turned off for the hint.
        row.hint->setWordWrap(false);
        elide(row.hint, QString::fromStdString(drive.hint(chinese_)));
        addRow(row.widget);
        switches_.push_back(control);
        titles_.push_back(row.title);
        hints_.push_back(row.hint);
    }
    removable_ = new SwitchControl;
    removable_->onToggle = [this](bool on) { model_.setRemovableDrives(on); };
    removable_->setAccessibleName(text("settings.removableDrives"));
    addRow(
        SettingsRow::make(text("settings.removableDrives"), text("settings.removableDrivesHint"), removable_).widget);
}

void DrivesSection::sync() {
    // built_ forces the first build: with no drives, the empty shown_ would equal the model's list
    // and no row would ever be made.
    if (!built_ || !sameRows(shown_, model_.drives()) || chinese_ != L10n::chinese()) rebuild();
    const std::vector<DriveChoice>& drives = model_.drives();
    // With plugged-in drives indexed as they come, each of them is in already: its own switch shows so
    // and waits until that setting is off.
    for (size_t i = 0; i < switches_.size() && i < drives.size(); ++i) {
        // A removable drive with included false shows on and disabled while the general setting is
        // on; once that is off, covered is false and the switch shows included again.
        const bool covered = drives[i].removable && model_.removableDrives();
        switches_[i]->setOn(drives[i].included || covered);
        switches_[i]->setEnabled(!covered);
    }
    removable_->setOn(model_.removableDrives());
}

}  // namespace nuvra::app
