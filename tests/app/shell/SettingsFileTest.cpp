#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempTree.h"
#include "settings/SettingsPreferences.h"
#include "shell/SettingsFile.h"

namespace nuvra::app {
namespace {

// Every kind of value comes back from the file as it was stored, read by a fresh store as the next
// launch would; lists of one and of none included, which an INI file cannot tell from a text.
TEST(SettingsFileTest, ValuesComeBackInTheKindOfTheirDefaultAfterARestart) {
    nuvra::test::TempTree dir;
    const std::string path = dir.path("config/nuvra/nuvra.conf");
    struct Case {
        std::string_view key;
        SettingValue value;
    };
    const std::vector<Case> cases = {
        {.key = SettingsPreferences::didFinishOnboarding, .value = true},
        {.key = SettingsPreferences::pinyinEnabled, .value = false},
        {.key = SettingsPreferences::hotKeyCode, .value = int64_t{49}},
        {.key = SettingsPreferences::hotKeyModifiers, .value = int64_t{4096 + 2048}},
        {.key = SettingsPreferences::sortKey, .value = std::string("true")},
        {.key = SettingsPreferences::userExcludedPaths, .value = std::vector<std::string>{"/home/a, b/c"}},
        {.key = SettingsPreferences::indexDependencyDirs, .value = true},
    };
    {
        SettingsFile file(path);
        SettingsPreferences::registerDefaults(file);
        for (const Case& c : cases) file.set(c.key, c.value);
        EXPECT_TRUE(file.writable());
    }
    SettingsFile again(path);
    SettingsPreferences::registerDefaults(again);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key));
        EXPECT_EQ(again.value(c.key), c.value);
    }
    // An empty list is the user's choice, not a missing value.
    again.set(SettingsPreferences::userExcludedPaths, std::vector<std::string>{});
    SettingsFile third(path);
    third.registerDefaults({{std::string(SettingsPreferences::userExcludedPaths), std::vector<std::string>{"/x"}}});
    EXPECT_EQ(third.stringArray(SettingsPreferences::userExcludedPaths), std::vector<std::string>{});
}

TEST(SettingsFileTest, AValueThatDoesNotReadAsItsKindLeavesTheDefault) {
    nuvra::test::TempTree dir;
    dir.write("nuvra.conf", "[General]\nhotKeyCode=F\ndidFinishOnboarding=maybe\n");
    SettingsFile file(dir.path("nuvra.conf"));
    SettingsPreferences::registerDefaults(file);
    EXPECT_EQ(file.integer(SettingsPreferences::hotKeyCode), 3);
    EXPECT_FALSE(file.boolean(SettingsPreferences::didFinishOnboarding));
}

TEST(SettingsFileTest, AFolderThatCannotBeWrittenKeepsTheValuesForThisRun) {
    nuvra::test::TempTree dir;
    // A file where the folder should be stops root as well as anyone else.
    dir.write("config", "not a folder");
    SettingsFile file(dir.path("config/nuvra/nuvra.conf"));
    SettingsPreferences::registerDefaults(file);
    EXPECT_FALSE(file.writable());
    EXPECT_FALSE(file.boolean(SettingsPreferences::didFinishOnboarding));
    file.set(SettingsPreferences::didFinishOnboarding, true);
    EXPECT_TRUE(file.boolean(SettingsPreferences::didFinishOnboarding));
}

}  // namespace
}  // namespace nuvra::app
