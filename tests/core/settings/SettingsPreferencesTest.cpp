/*
 * Checks how typed settings are read back from an in-memory key-value store. The tests register
 * the defaults, may store values over them, and then read either the store itself or what
 * searchOptions(), indexConfig() and storedShortcut() build from it. A stored value wins over a
 * registered one, but these readers also judge it: an unknown sort name, a redundant path or an
 * unusable key pair does not reach the result. The stores are local to their tests, so no value
 * carries over from one to another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/SettingsPreferences.h"
#include "settings/Shortcut.h"

namespace nuvra {
namespace {

namespace Prefs = SettingsPreferences;

TEST(SettingsPreferencesTest, RegisteredDefaultsAnswerUntilTheUserStoresAValue) {
    MemoryKeyValueStore defaults;
    Prefs::registerDefaults(defaults);
    Prefs::registerDefaults(defaults);  // repeating changes nothing
    EXPECT_EQ(defaults.integer(Prefs::hotKeyCode), 3);
    // 4608 is 0x1200, that is 0x1000 for Super plus 0x200 for Shift; the shortcut table further
    // down writes the same default in hexadecimal.
    EXPECT_EQ(defaults.integer(Prefs::hotKeyModifiers), 4608);  // Super+Shift
    EXPECT_TRUE(defaults.boolean(Prefs::pinyinEnabled));
    EXPECT_TRUE(defaults.stringArray(Prefs::userExcludedPaths).empty());
    for (std::string_view key :
         {Prefs::skippedFullDiskAccess, Prefs::didFinishOnboarding, Prefs::indexDependencyDirs,
          Prefs::indexPackageContents, Prefs::indexUserLibrary, Prefs::indexSystemDirs, Prefs::sortAscending})
        EXPECT_FALSE(defaults.boolean(key)) << key;
    EXPECT_EQ(defaults.string(Prefs::sortKey), "relevance");

    // This key suits the check because its default is true: a stored false must hide the default,
    // and removing it must bring true back rather than leave the key without an answer.
    defaults.set(Prefs::pinyinEnabled, false);
    EXPECT_FALSE(defaults.boolean(Prefs::pinyinEnabled));
    defaults.remove(Prefs::pinyinEnabled);
    EXPECT_TRUE(defaults.boolean(Prefs::pinyinEnabled));
}

// The sort name is matched exactly, case included, so "Name" sorts by relevance just as the
// unknown "date" does. The integer 2 is not taken as an index into the sort keys either.
TEST(SettingsPreferencesTest, SearchOptionsReadTheStoredSortExactly) {
    struct Case {
        // Holds any setting type so that a value of the wrong type can be stored; nullopt leaves
        // the key unset, and the registered "relevance" answers.
        std::optional<SettingValue> stored;
        SortKey expected;
    };
    const Case cases[] = {
        {.stored = std::nullopt, .expected = SortKey::relevance},
        {.stored = std::string("name"), .expected = SortKey::name},
        {.stored = std::string("modified"), .expected = SortKey::modified},
        {.stored = std::string("size"), .expected = SortKey::size},
        {.stored = std::string("Name"), .expected = SortKey::relevance},
        {.stored = std::string("date"), .expected = SortKey::relevance},
        {.stored = int64_t{2}, .expected = SortKey::relevance},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore defaults;
        Prefs::registerDefaults(defaults);
        if (c.stored) defaults.set(Prefs::sortKey, *c.stored);
        // Both flags are set to the opposite of their registered defaults, so the expectations
        // below fail if searchOptions() ignores the store.
        defaults.set(Prefs::sortAscending, true);
        defaults.set(Prefs::pinyinEnabled, false);
        const SearchOptions options = Prefs::searchOptions(defaults);
        EXPECT_EQ(options.sort, c.expected);
        EXPECT_TRUE(options.ascending);
        EXPECT_FALSE(options.pinyin);
        EXPECT_FALSE(options.kind.has_value());
    }
}

TEST(SettingsPreferencesTest, IndexConfigurationComesFromTheStoredScopeAndExclusions) {
    MemoryKeyValueStore defaults;
    Prefs::registerDefaults(defaults);
    defaults.set(Prefs::indexDependencyDirs, true);
    defaults.set(Prefs::indexSystemDirs, true);
    // Four entries shrink to two: the first loses its trailing slash, the second already lies
    // inside the first, the third is not absolute, and "/srv/data" stays as it is.
    defaults.set(Prefs::userExcludedPaths,
                 std::vector<std::string>{"/home/me/big/", "/home/me/big/inner", "relative", "/srv/data"});
    const IndexConfig config = Prefs::indexConfig(/*limited=*/true, defaults, "/home/me");
    EXPECT_TRUE(config.limitedMode);
    EXPECT_TRUE(config.indexDependencyDirs);
    EXPECT_FALSE(config.indexPackageContents);
    EXPECT_FALSE(config.indexUserLibrary);
    EXPECT_TRUE(config.indexSystemDirs);
    EXPECT_EQ(config.userExcludedPaths(), (std::vector<std::string>{"/home/me/big", "/srv/data"}));
    EXPECT_TRUE(config.isExcluded("/srv/data/x", /*isDirectory=*/true));
    // This path was dropped from the list, yet it must remain excluded through its parent
    // "/home/me/big".
    EXPECT_TRUE(config.isExcluded("/home/me/big/inner", /*isDirectory=*/true));
    EXPECT_FALSE(config.isExcluded("/home/me/small", /*isDirectory=*/true));

    MemoryKeyValueStore plain;
    Prefs::registerDefaults(plain);
    // Registered defaults must describe the same index as IndexConfig::standard(), so an untouched
    // store yields an equal fingerprint.
    EXPECT_EQ(Prefs::indexConfig(false, plain, "/home/me").fingerprint(),
              IndexConfig::standard(false, "/home/me").fingerprint());
    // Limited mode and home directory are the same on both sides, so the difference can only come
    // from the stored directory flags and exclusions.
    EXPECT_NE(Prefs::indexConfig(false, defaults, "/home/me").fingerprint(),
              IndexConfig::standard(false, "/home/me").fingerprint());
}

}  // namespace
}  // namespace nuvra

namespace nuvra {
namespace {

// The pair stands or falls as a whole: one bad half discards the good one too. Key 49 with unknown
// modifier bits reads as 3 and 0x1200, not as 49 with the default modifiers.
TEST(SettingsPreferencesTest, AStoredPairThatIsNoShortcutReadsAsTheDefault) {
    struct Case {
        SettingValue keyCode;
        SettingValue modifiers;
        uint32_t expectedKeyCode;
        uint32_t expectedModifiers;
        // Tells a stored pair that equals the default from a replaced one: the first row and the
        // rejected rows all read 3 and 0x1200, and differ only here.
        bool fellBack;
    };
    const Case cases[] = {
        {int64_t{3}, int64_t{0x1200}, 3, 0x1200, false},
        {int64_t{49}, int64_t{0x900}, 49, 0x900, false},  // Ctrl+Alt+Space
        {int64_t{122}, int64_t{0x100}, 122, 0x100, false},  // Ctrl+F1
        {int64_t{49}, int64_t{4294967295}, 3, 0x1200, true},  // every bit: no key, unknown modifiers
        {int64_t{3}, int64_t{0x200}, 3, 0x1200, true},        // Shift alone takes a letter from every field
        {int64_t{3}, int64_t{0}, 3, 0x1200, true},
        {int64_t{3}, int64_t{0x1300 | 0x4000}, 3, 0x1200, true},  // a bit no modifier has
        {int64_t{9999}, int64_t{0x1200}, 3, 0x1200, true},        // no such key
        {int64_t{-5}, int64_t{0x1200}, 3, 0x1200, true},
        {std::string("F"), int64_t{0x1200}, 3, 0x1200, true},
        {int64_t{3}, true, 3, 0x1200, true},
    };
    for (const Case& c : cases) {
        MemoryKeyValueStore settings;
        SettingsPreferences::registerDefaults(settings);
        settings.set(SettingsPreferences::hotKeyCode, c.keyCode);
        settings.set(SettingsPreferences::hotKeyModifiers, c.modifiers);
        const SettingsPreferences::StoredShortcut shortcut = SettingsPreferences::storedShortcut(settings);
        EXPECT_EQ(shortcut.keyCode, c.expectedKeyCode) << c.expectedKeyCode << "/" << c.expectedModifiers;
        EXPECT_EQ(shortcut.modifiers, c.expectedModifiers) << c.expectedKeyCode;
        EXPECT_EQ(shortcut.fellBack, c.fellBack) << c.expectedKeyCode << "/" << c.expectedModifiers;
    }
    MemoryKeyValueStore defaults;
    SettingsPreferences::registerDefaults(defaults);
    // With nothing stored, the registered pair is itself a valid shortcut, so reading it does not
    // count as falling back.
    EXPECT_FALSE(SettingsPreferences::storedShortcut(defaults).fellBack);
}

}  // namespace
}  // namespace nuvra
