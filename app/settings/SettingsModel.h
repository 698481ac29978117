#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/DriveChoices.h"
#include "system/LoginItem.h"

class QTimer;
class QWidget;

namespace nuvra {
class IndexManager;
class IndexStore;
class KeyValueStore;
}  // namespace nuvra

namespace nuvra::app {

// Everything the settings window shows and changes. It writes the user's settings and tells the
// application through the callbacks when the index configuration, pinyin or the global shortcut must
// change; it never touches the hot key or the index configuration itself. Main thread only.
class SettingsModel {
public:
    struct Options {
        // Snapshot mode reads and writes nothing of the system: not at login, no grant, the default
        // scopes and shortcut, and the settings (an in-memory store) are left as the snapshot made them.
        bool snapshot = false;
        // Shown instead of the manager's store (snapshots).
        std::shared_ptr<const IndexStore> snapshotStore;
        // The autostart entry; tests point it at a folder of their own.
        LoginItem loginItem;
        // For the excluded folders' display; empty means $HOME.
        std::string home;
        // Answers whether the process may read the whole disk; empty means Permissions::hasFullDiskAccess.
        std::function<bool()> fullDiskAccess;
        // The mount table and what each drive says of itself; empty means this machine's. Tests and
        // snapshots give tables of their own.
        std::function<std::vector<MountEntry>()> mountTable;
        std::function<DriveFacts(const std::string&)> driveFacts;
        // Whose removable drives are offered; empty means the running user's.
        std::string user;
    };

    // `settings` must outlive the model. Outside snapshot mode the defaults are registered first.
    SettingsModel(KeyValueStore& settings, Options options);
    explicit SettingsModel(KeyValueStore& settings);
    ~SettingsModel();
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    bool snapshot() const { return options_.snapshot; }
    bool launchAtLogin() const { return launchAtLogin_; }
    // The file system's own words for why the autostart entry could not be written or removed.
    const std::optional<std::string>& loginError() const { return loginError_; }
    bool pinyinEnabled() const { return pinyinEnabled_; }
    const std::vector<std::string>& excludedPaths() const { return excludedPaths_; }
    uint32_t keyCode() const { return keyCode_; }
    uint32_t modifiers() const { return modifiers_; }
    // By its settings key: "indexDependencyDirs", "indexPackageContents", "indexUserLibrary",
    // "indexSystemDirs"; false for any other.
    bool scope(std::string_view key) const;
    bool recording() const { return recording_; }
    // The text key ("settings.shortcutConflict", "settings.shortcutModifier"), so the form shows it in
    // the language of the moment.
    const std::optional<std::string>& shortcutError() const { return shortcutError_; }
    int64_t indexedCount() const { return indexedCount_; }
    // Seconds since 1970 of the last full scan.
    std::optional<int64_t> scanDate() const { return scanDate_; }
    bool granted() const { return granted_; }
    bool rebuilding() const { return rebuilding_; }
    // The command that grants whole-disk reading, shown for the user to copy.
    const std::string& grantCommand() const { return grantCommand_; }
    const std::string& home() const { return home_; }
    // The Drives section: every drive that may be chosen, and the chosen ones not mounted now.
    const std::vector<DriveChoice>& drives() const { return drives_; }
    bool removableDrives() const { return removableDrives_; }

    // Set by the application; the model does not own it and reads it on the main thread only.
    IndexManager* manager = nullptr;
    std::function<void()> onConfigChange;
    std::function<void()> onPinyinChange;
    // The application releases its global hot key, so the combination being recorded reaches the window.
    std::function<void()> suspendHotKey;
    // The window's height may have changed (set by the window controller).
    std::function<void()> onContentChange;
    // Registers the combination as the global shortcut, replacing the current one; true when accepted.
    std::function<bool(uint32_t keyCode, uint32_t modifiers)> registerHotKey;
    // Any shown field changed (set by the form).
    std::function<void()> onChange;

    // Re-reads the login state, the grant and the index figures.
    void refresh();
    // refresh() now and every second until stopRefreshing().
    void startRefreshing();
    void stopRefreshing();
    bool refreshing() const;

    void setLogin(bool on);
    void setPinyin(bool on);
    void setScope(std::string_view key, bool on);
    void setExcluded(std::vector<std::string> paths);
    // Covering folders absorb the ones inside them; a folder inside an excluded one changes nothing.
    void addFolders(const std::vector<std::string>& paths);
    // Runs the folder chooser (several folders at once) as a sheet on `window`, then addFolders.
    void chooseFolders(QWidget* window);
    void removeFolder(const std::string& path);
    void setDrive(const std::string& mountPoint, bool on);
    void setRemovableDrives(bool on);
    void rebuild();
    // Puts the grant command on the clipboard.
    void copyGrantCommand();

    // The recorder. Key codes and modifier masks are those the settings store (Shortcut).
    void beginRecording();
    void record(uint32_t keyCode, uint32_t modifiers);
    void cancelRecording();
    // The desktop refused, after registerHotKey accepted it, the shortcut last recorded (a portal that
    // asked the user): the recorder shows the conflict. The stored shortcut stays the user's choice,
    // tried again at the next launch.
    void hotKeyRefused();

    // The form's height in each state; a taller form scrolls.
    int contentHeight() const;
    static int contentHeight(bool granted, size_t excludedCount, bool loginError, bool shortcutError);

    static constexpr int formWidth = 540;
    static constexpr uint32_t escapeKey = 53, deleteKey = 51, forwardDeleteKey = 117;

private:
    void endRecording();
    // Reads the mount table again; true when the rows changed.
    bool refreshDrives();
    void changed();
    void contentChanged();

    KeyValueStore& settings_;
    Options options_;
    std::string home_;
    std::string grantCommand_;
    bool launchAtLogin_ = false;
    std::optional<std::string> loginError_;
    bool pinyinEnabled_ = true;
    std::vector<std::string> excludedPaths_;
    std::vector<std::string> includedDrives_;
    bool removableDrives_ = false;
    std::vector<DriveChoice> drives_;
    uint32_t keyCode_;
    uint32_t modifiers_;
    bool scopes_[4] = {};
    bool recording_ = false;
    std::optional<std::string> shortcutError_;
    int64_t indexedCount_ = 0;
    std::optional<int64_t> scanDate_;
    bool granted_ = false;
    bool rebuilding_ = false;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace nuvra::app
