#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/IndexConfig.h"
#include "search/Searcher.h"
#include "settings/KeyValueStore.h"

namespace nuvra {

// The names of the user's settings, their registered defaults, and what the search and the index are
// made from them. Holds no state of its own.
namespace SettingsPreferences {

inline constexpr std::string_view hotKeyCode = "hotKeyCode";
inline constexpr std::string_view hotKeyModifiers = "hotKeyModifiers";
inline constexpr std::string_view pinyinEnabled = "pinyinEnabled";
inline constexpr std::string_view userExcludedPaths = "userExcludedPaths";
inline constexpr std::string_view skippedFullDiskAccess = "skippedFullDiskAccess";
inline constexpr std::string_view didFinishOnboarding = "didFinishOnboarding";
inline constexpr std::string_view indexDependencyDirs = "indexDependencyDirs";
inline constexpr std::string_view indexPackageContents = "indexPackageContents";
inline constexpr std::string_view indexUserLibrary = "indexUserLibrary";
inline constexpr std::string_view indexSystemDirs = "indexSystemDirs";
inline constexpr std::string_view sortKey = "sortKey";
inline constexpr std::string_view sortAscending = "sortAscending";
// Mount points of the drives indexed with the rest (none by default), and whether drives the desktop
// mounts when they are plugged in are indexed too (off by default).
inline constexpr std::string_view includedDrives = "includedDrives";
inline constexpr std::string_view indexRemovableDrives = "indexRemovableDrives";

// Registers the fourteen defaults (the shortcut is Super+Shift+F); repeating it changes nothing.
void registerDefaults(KeyValueStore& defaults);

// Sort key and direction as the sort menu stored them, pinyin as the settings window did; the kind
// filter is never stored. An unknown sort key, in any spelling but the exact one, reads as relevance.
SearchOptions searchOptions(const KeyValueStore& defaults);

// The standard configuration with the four scope switches, the user's excluded folders and the chosen
// drives applied. With removable drives on, the folders the desktop mounts them in for `user` (empty:
// the running user) count as chosen drives, so every drive plugged in there is indexed.
IndexConfig indexConfig(bool limited, const KeyValueStore& defaults, std::string_view home = {},
                        std::string_view user = {});

// A chosen drive that the index found mounted elsewhere is stored under its new mount point, so the
// next start indexes it there too.
void followMovedDrives(KeyValueStore& defaults, const std::vector<std::pair<std::string, std::string>>& moved);

// The global shortcut as stored. A pair that is no shortcut (a part that is not a number, a key outside
// the code table, a modifier bit beyond Ctrl, Shift, Alt and Super, or none of Ctrl, Alt and Super)
// reads as the default Super+Shift+F with `fellBack` set, so nothing ever grabs a bare or keyless chord.
struct StoredShortcut {
    uint32_t keyCode;
    uint32_t modifiers;
    bool fellBack;
};
StoredShortcut storedShortcut(const KeyValueStore& defaults);

// The stored spelling of a sort key, as the sort menu writes it.
std::string_view sortKeyName(SortKey key);

}  // namespace SettingsPreferences
}  // namespace nuvra
