/*
 * Holds a working copy of what the settings window shows, loaded in the constructor from the
 * key-value store and the system, and carries the user's changes back out. A setter typically
 * ignores a value already held, updates its member, writes the store and then notifies: changed()
 * reaches onChange, contentChanged() also reaches onContentChange, and separate callbacks tell the
 * application to act. While the timer runs, refresh() polls what can change without the user, such
 * as the grant, the index figures and the drives. Recording a shortcut spans several calls, from
 * beginRecording() to endRecording(), with recording_ guarding the steps between.
 */
#include "settings/SettingsModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "index/IndexStore.h"
#include "live/IndexManager.h"
#include "scan/ExcludedFolders.h"
#include "settings/KeyValueStore.h"
#include "settings/SettingsPreferences.h"
#include "settings/Shortcut.h"
#include "system/Permissions.h"

namespace nuvra::app {

namespace {

// The position of a key here is also its slot in scopes_, so the two must keep the same length.
constexpr std::array<std::string_view, 4> scopeKeys = {
    SettingsPreferences::indexDependencyDirs, SettingsPreferences::indexPackageContents,
    SettingsPreferences::indexUserLibrary, SettingsPreferences::indexSystemDirs};

// Maps a settings key to its slot in scopes_; an unknown key gives nullopt, which scope() reads as
// false and setScope() ignores.
std::optional<size_t> scopeIndex(std::string_view key) {
    for (size_t i = 0; i < scopeKeys.size(); ++i)
        if (scopeKeys[i] == key) return i;
    return std::nullopt;
}

// Any of Ctrl, Alt or Super: a global grab of a key with Shift alone, or none, would take a letter
// from every text field on the desktop.
constexpr uint32_t commandModifiers = Shortcut::ctrl | Shortcut::alt | Shortcut::super;

// Stores the value only if it differs and reports whether it did, so callers can notify on real
// changes alone.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

SettingsModel::SettingsModel(KeyValueStore& settings) : SettingsModel(settings, Options()) {}

SettingsModel::SettingsModel(KeyValueStore& settings, Options options)
    : settings_(settings),
      options_(std::move(options)),
      keyCode_(Shortcut::defaultKeyCode),
      modifiers_(Shortcut::defaultModifiers) {
    home_ = options_.home;
    if (home_.empty())
        if (const char* env = std::getenv("HOME")) home_ = env;
    // A snapshot shows the sandbox's command as a Flatpak of the application would have it.
    grantCommand_ =
        options_.snapshot ? Permissions::flatpakGrantCommand(Permissions::snapshotAppId) : Permissions::grantCommand();
    // In a snapshot this block is skipped: the login state, scopes, pinyin and excluded folders
    // keep their initial member values, and the shortcut stays the default set above.
    if (!options_.snapshot) {
        SettingsPreferences::registerDefaults(settings_);
        launchAtLogin_ = options_.loginItem.enabled();
        for (size_t i = 0; i < scopeKeys.size(); ++i) scopes_[i] = settings_.boolean(scopeKeys[i]);
        pinyinEnabled_ = settings_.boolean(SettingsPreferences::pinyinEnabled);
        excludedPaths_ = ExcludedFolders::adding(settings_.stringArray(SettingsPreferences::userExcludedPaths), {});

        const SettingsPreferences::StoredShortcut shortcut = SettingsPreferences::storedShortcut(settings_);
        keyCode_ = shortcut.keyCode;
        modifiers_ = shortcut.modifiers;
    }
    // A snapshot's store holds the drives it shows as chosen.
    includedDrives_ = settings_.stringArray(SettingsPreferences::includedDrives);
    removableDrives_ = settings_.boolean(SettingsPreferences::indexRemovableDrives);
    // Needs home_ and includedDrives_ already loaded. It is also the only thing that fills drives_
    // at construction in a snapshot, because refresh() leaves the drives alone there.
    refreshDrives();
    refresh();
}

// Defined here because the header only forward-declares QTimer, and destroying the unique_ptr
// needs the complete type.
SettingsModel::~SettingsModel() = default;

// Rebuilds the rows from the mount table and the chosen drives, replacing drives_ only when a
// compared field, the order or the number of rows differs. It notifies nobody; the caller decides
// that from the result or does so itself.
bool SettingsModel::refreshDrives() {
    const std::vector<MountEntry> table = options_.mountTable ? options_.mountTable() : currentMountTable();
    const std::string user = options_.user.empty() ? IndexConfig::userName() : options_.user;
    std::vector<DriveChoice> drives = driveChoices(offeredDrives(table, user, home_), includedDrives_,
                                                   options_.driveFacts ? options_.driveFacts : driveFacts);
    auto same = [](const DriveChoice& a, const DriveChoice& b) {
        return a.mountPoint == b.mountPoint && a.facts.label == b.facts.label &&
               a.facts.sizeBytes == b.facts.sizeBytes && a.mounted == b.mounted && a.included == b.included &&
               a.removable == b.removable;
    };
    if (std::equal(drives.begin(), drives.end(), drives_.begin(), drives_.end(), same)) return false;
    drives_ = std::move(drives);
    return true;
}

void SettingsModel::setDrive(const std::string& mountPoint, bool on) {
    std::vector<std::string> drives = includedDrives_;
    // Removing the path before adding it keeps it from being listed twice. Switching off a drive
    // that was not chosen leaves the list equal, and the next test returns.
    std::erase(drives, mountPoint);
    if (on) drives.push_back(mountPoint);
    if (drives == includedDrives_) return;
    includedDrives_ = std::move(drives);
    // Stored before the callbacks run, since outside a snapshot refresh() reads the chosen drives
    // back from the store and would otherwise undo the change.
    if (!options_.snapshot) settings_.set(SettingsPreferences::includedDrives, includedDrives_);
    refreshDrives();
    contentChanged();
    if (onConfigChange) onConfigChange();
}

void SettingsModel::setRemovableDrives(bool on) {
    if (!assign(removableDrives_, on)) return;
    if (!options_.snapshot) settings_.set(SettingsPreferences::indexRemovableDrives, on);
    changed();
    if (onConfigChange) onConfigChange();
}

void SettingsModel::changed() {
    if (onChange) onChange();
}

void SettingsModel::contentChanged() {
    changed();
    if (onContentChange) onContentChange();
}

bool SettingsModel::scope(std::string_view key) const {
    const std::optional<size_t> index = scopeIndex(key);
    return index && scopes_[*index];
}

void SettingsModel::refresh() {
    bool shown = false;
    bool grantChanged = false;
    if (!options_.snapshot) {
        // The |= operator does not short-circuit, so each assign() still runs after an earlier one
        // has reported a change; with || the later fields would go stale.
        shown |= assign(launchAtLogin_, options_.loginItem.enabled());
        const bool granted = options_.fullDiskAccess ? options_.fullDiskAccess() : Permissions::hasFullDiskAccess();
        grantChanged = assign(granted_, granted);
    }
    bool rebuilding = false;
    // A snapshot's store takes precedence over the manager's. The local shared_ptr keeps the store
    // alive until the figures have been read.
    std::shared_ptr<const IndexStore> store = options_.snapshotStore;
    if (manager) {
        const IndexManager::State state = manager->state();
        rebuilding =
            manager->isRescanning() || state == IndexManager::State::scanning || state == IndexManager::State::loading;
        if (!store) store = manager->store();
    }
    shown |= assign(rebuilding_, rebuilding);
    int64_t count = 0;
    std::optional<int64_t> date;
    if (store) {
        // Count and date are taken inside one read() call. A finish time of 0 means no scan date,
        // so scanDate_ becomes empty instead of showing 1970.
        store->read([&] {
            count = store->liveCount();
            if (store->scanFinishedAt() != 0) date = static_cast<int64_t>(store->scanFinishedAt());
        });
    }
    shown |= assign(indexedCount_, count);
    shown |= assign(scanDate_, date);
    // Drives plugged in or pulled while the window is open come and go in the section.
    // The application rewrites the chosen drives when one moved to another mount point.
    if (!options_.snapshot) includedDrives_ = settings_.stringArray(SettingsPreferences::includedDrives);
    const bool drivesChanged = !options_.snapshot && refreshDrives();
    // One notification at most per refresh: contentChanged() already includes changed(), so
    // figures that changed in the same pass are covered by it.
    if (grantChanged || drivesChanged)
        contentChanged();
    else if (shown)
        changed();
}

void SettingsModel::startRefreshing() {
    refresh();
    // The timer is created on first use and kept when stopped. The model owns it, so the captured
    // this cannot outlive the model.
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(1000);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { refresh(); });
    }
    timer_->start();
}

void SettingsModel::stopRefreshing() {
    if (timer_) timer_->stop();
}

bool SettingsModel::refreshing() const { return timer_ && timer_->isActive(); }

void SettingsModel::setLogin(bool on) {
    if (options_.snapshot) return;
    std::string error;
    if (options_.loginItem.setEnabled(on, &error))
        loginError_.reset();
    else
        loginError_ = error;
    // The switch shows what the desktop will really do, whatever was asked.
    launchAtLogin_ = options_.loginItem.enabled();
    // Sent even when the attempt failed, so a switch the user has flipped goes back to the real
    // state and the error text appears.
    contentChanged();
}

void SettingsModel::setPinyin(bool on) {
    if (pinyinEnabled_ == on) return;
    pinyinEnabled_ = on;
    settings_.set(SettingsPreferences::pinyinEnabled, on);
    changed();
    if (onPinyinChange) onPinyinChange();
}

void SettingsModel::setScope(std::string_view key, bool on) {
    const std::optional<size_t> index = scopeIndex(key);
    if (!index) return;
    // The switch's own echo of a value it already has is no change of the configuration.
    if (scopes_[*index] == on) return;
    scopes_[*index] = on;
    settings_.set(key, on);
    changed();
    if (onConfigChange) onConfigChange();
    // Picks up a scan the callback may have started at once, without waiting for the next tick.
    refresh();
}

void SettingsModel::setExcluded(std::vector<std::string> paths) {
    if (paths == excludedPaths_) return;
    excludedPaths_ = std::move(paths);
    settings_.set(SettingsPreferences::userExcludedPaths, excludedPaths_);
    if (onConfigChange) onConfigChange();
    contentChanged();
}

void SettingsModel::addFolders(const std::vector<std::string>& paths) {
    setExcluded(ExcludedFolders::adding(paths, excludedPaths_));
}

// Matches the exact string only. A path that is not listed yields an equal list, which
// setExcluded() drops without writing or notifying.
void SettingsModel::removeFolder(const std::string& path) {
    std::vector<std::string> kept;
    for (const std::string& existing : excludedPaths_)
        if (existing != path) kept.push_back(existing);
    setExcluded(std::move(kept));
}

void SettingsModel::rebuild() {
    if (!manager) return;
    manager->rescan();
    // Shows the rebuild immediately; the next refresh() replaces this with what the manager
    // reports.
    if (assign(rebuilding_, true)) changed();
}

void SettingsModel::copyGrantCommand() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(grantCommand_));
}

// A second call while recording does nothing, so the hot key is suspended once per recording. An
// error from the previous attempt is cleared first.
void SettingsModel::beginRecording() {
    if (recording_) return;
    shortcutError_.reset();
    recording_ = true;
    if (suspendHotKey) suspendHotKey();
    contentChanged();
}

// Takes one key press while recording. Escape cancels, either delete key proposes the default
// shortcut, and anything else is a candidate that must include Ctrl, Alt or Super.
void SettingsModel::record(uint32_t keyCode, uint32_t modifiers) {
    if (!recording_) return;
    if (keyCode == escapeKey) {
        cancelRecording();
        return;
    }
    uint32_t candidateCode = keyCode, candidateModifiers = modifiers;
    if (keyCode == deleteKey || keyCode == forwardDeleteKey) {
        candidateCode = Shortcut::defaultKeyCode;
        candidateModifiers = Shortcut::defaultModifiers;
    } else if ((modifiers & commandModifiers) == 0) {
        // Recording stays on here: Shift with a letter, for example, shows the error and the user
        // can press another combination straight away.
        shortcutError_ = "settings.shortcutModifier";
        contentChanged();
        return;
    }
    // Members and store change only after registration succeeds. An unset registerHotKey counts as
    // a refusal.
    if (registerHotKey && registerHotKey(candidateCode, candidateModifiers)) {
        keyCode_ = candidateCode;
        modifiers_ = candidateModifiers;
        settings_.set(SettingsPreferences::hotKeyCode, static_cast<int64_t>(keyCode_));
        settings_.set(SettingsPreferences::hotKeyModifiers, static_cast<int64_t>(modifiers_));
        shortcutError_.reset();
    } else {
        // The previous shortcut was released when recording began; it must work again.
        if (registerHotKey) registerHotKey(keyCode_, modifiers_);
        shortcutError_ = "settings.shortcutConflict";
    }
    endRecording();
}

// Registers the unchanged shortcut again, because beginRecording() had it suspended; if that
// fails, the conflict is shown.
void SettingsModel::cancelRecording() {
    if (!recording_) return;
    if (registerHotKey && registerHotKey(keyCode_, modifiers_))
        shortcutError_.reset();
    else
        shortcutError_ = "settings.shortcutConflict";
    endRecording();
}

void SettingsModel::hotKeyRefused() {
    shortcutError_ = "settings.shortcutConflict";
    contentChanged();
}

// Callers set shortcutError_ beforehand, as the notification sent here is what displays it.
void SettingsModel::endRecording() {
    recording_ = false;
    contentChanged();
}

int SettingsModel::contentHeight(bool granted, size_t excludedCount, bool loginError, bool shortcutError) {
    int height = 880;
    if (granted) height -= 30;
    // The first excluded folder adds nothing; three add 2 × 32 = 64. Capping the extra rows at
    // 1000 before the cast keeps the int arithmetic from overflowing.
    if (excludedCount > 1) height += 32 * static_cast<int>(std::min<size_t>(excludedCount - 1, 1000));
    if (loginError) height += 40;
    if (shortcutError) height += 28;
    return std::min(height, 600);
}

int SettingsModel::contentHeight() const {
    return contentHeight(granted_, excludedPaths_.size(), loginError_.has_value(), shortcutError_.has_value());
}

}  // namespace nuvra::app
