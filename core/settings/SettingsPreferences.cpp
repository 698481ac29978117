/*
 * Turns stored settings into the search options, the index configuration and the global shortcut,
 * checking or defaulting what it reads. registerDefaults has to run on a store before the readers,
 * since an unregistered and unstored switch reads as false, pinyin included. The readers leave the
 * store unchanged; followMovedDrives writes back the drive list that indexConfig reads.
 */
#include "settings/SettingsPreferences.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scan/ExcludedFolders.h"
#include "scan/MountInfo.h"
#include "settings/Shortcut.h"

namespace nuvra::SettingsPreferences {

void registerDefaults(KeyValueStore& defaults) {
    // The shortcut numbers are held as int64_t because storedShortcut accepts no other kind.
    defaults.registerDefaults({
        {std::string(hotKeyCode), int64_t{Shortcut::defaultKeyCode}},
        {std::string(hotKeyModifiers), int64_t{Shortcut::defaultModifiers}},
        {std::string(pinyinEnabled), true},
        {std::string(userExcludedPaths), std::vector<std::string>{}},
        {std::string(skippedFullDiskAccess), false},
        {std::string(didFinishOnboarding), false},
        {std::string(indexDependencyDirs), false},
        {std::string(indexPackageContents), false},
        {std::string(indexUserLibrary), false},
        {std::string(indexSystemDirs), false},
        {std::string(sortKey), std::string("relevance")},
        {std::string(sortAscending), false},
        {std::string(includedDrives), std::vector<std::string>{}},
        {std::string(indexRemovableDrives), false},
    });
}

SearchOptions searchOptions(const KeyValueStore& defaults) {
    SearchOptions options;
    // A missing or non-text value becomes empty text, which matches no name below and so ends as
    // relevance, as "Name" would.
    const std::string key = defaults.string(sortKey).value_or("");
    if (key == "name")
        options.sort = SortKey::name;
    else if (key == "modified")
        options.sort = SortKey::modified;
    else if (key == "size")
        options.sort = SortKey::size;
    else
        options.sort = SortKey::relevance;
    options.ascending = defaults.boolean(sortAscending);
    options.kind = std::nullopt;
    options.pinyin = defaults.boolean(pinyinEnabled);
    return options;
}

StoredShortcut storedShortcut(const KeyValueStore& defaults) {
    // Reads the raw value rather than calling integer, which would turn a missing key into 0 and
    // true into 1. The range check comes before the cast, so 4294967296 is refused instead of
    // wrapping to 0.
    const auto part = [&](std::string_view key) -> std::optional<uint32_t> {
        const std::optional<SettingValue> value = defaults.value(key);
        const int64_t* number = value ? std::get_if<int64_t>(&*value) : nullptr;
        if (!number || *number < 0 || *number > int64_t{UINT32_MAX}) return std::nullopt;
        return static_cast<uint32_t>(*number);
    };
    const std::optional<uint32_t> keyCode = part(hotKeyCode), modifiers = part(hotKeyModifiers);
    constexpr uint32_t known = Shortcut::ctrl | Shortcut::shift | Shortcut::alt | Shortcut::super;
    constexpr uint32_t command = Shortcut::ctrl | Shortcut::alt | Shortcut::super;
    // Both parts must pass or both are replaced: a good key stored with Shift alone falls back to
    // the default key as well. The optionals are tested first because the later terms dereference
    // them.
    if (keyCode && modifiers && Shortcut::keysymFor(*keyCode) && (*modifiers & ~known) == 0 &&
        (*modifiers & command) != 0)
        return {*keyCode, *modifiers, false};
    return {Shortcut::defaultKeyCode, Shortcut::defaultModifiers, true};
}

IndexConfig indexConfig(bool limited, const KeyValueStore& defaults, std::string_view home, std::string_view user) {
    IndexConfig config = IndexConfig::standard(limited, home);
    config.indexDependencyDirs = defaults.boolean(indexDependencyDirs);
    config.indexPackageContents = defaults.boolean(indexPackageContents);
    config.indexUserLibrary = defaults.boolean(indexUserLibrary);
    config.indexSystemDirs = defaults.boolean(indexSystemDirs);
    config.setUserExcludedPaths(ExcludedFolders::adding(defaults.stringArray(userExcludedPaths), {}));
    std::vector<std::string> drives = defaults.stringArray(includedDrives);
    // The removable roots join a local copy, so the stored list keeps just the chosen drives and
    // turning the switch off drops the roots from the next configuration.
    if (defaults.boolean(indexRemovableDrives))
        for (std::string& root : removableDriveRoots(user.empty() ? IndexConfig::userName() : std::string(user)))
            drives.push_back(std::move(root));
    config.setIncludedDrives(drives);
    // Comes after the switches, excluded folders and drives have been applied.
    config.rebuildExcludedBytes();
    return config;
}

void followMovedDrives(KeyValueStore& defaults, const std::vector<std::pair<std::string, std::string>>& moved) {
    // With no moves nothing is written, so a list that was never stored keeps coming from the
    // default.
    if (moved.empty()) return;
    std::vector<std::string> drives = defaults.stringArray(includedDrives);
    // The index reports normalized mount points; the file may spell them otherwise ("/mnt/data/").
    for (std::string& drive : drives)
        for (const auto& [from, to] : moved)
            if (ExcludedFolders::normalized(drive) == from) drive = to;
    defaults.set(includedDrives, drives);
}

}  // namespace nuvra::SettingsPreferences
