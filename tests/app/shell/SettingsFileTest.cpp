#include <gtest/gtest.h>

#include <QLatin1Char>
#include <QString>
#include <QStringList>
#include <random>
#include <string>
#include <vector>

#include "TempTree.h"
#include "settings/SettingsPreferences.h"
#include "shell/LogCapture.h"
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

// Drives can be chosen before the first start, by hand, in the file: one or several mount points.
TEST(SettingsFileTest, ChosenDrivesAreReadFromAHandWrittenFile) {
    nuvra::test::TempTree dir;
    struct Case {
        std::string_view text;
        std::vector<std::string> drives;
        bool removable;
    };
    const Case cases[] = {
        {.text = "[General]\nincludedDrives=/mnt/data\n", .drives = {"/mnt/data"}, .removable = false},
        {.text = "[General]\nincludedDrives=/mnt/data, /srv/My Disk\nindexRemovableDrives=true\n",
         .drives = {"/mnt/data", "/srv/My Disk"},
         .removable = true},
        {.text = "[General]\nincludedDrives=\"/mnt/a,b\", /mnt/c\n",
         .drives = {"/mnt/a,b", "/mnt/c"},
         .removable = false},
        {.text = "[General]\n", .drives = {}, .removable = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        dir.write("nuvra.conf", c.text);
        SettingsFile file(dir.path("nuvra.conf"));
        SettingsPreferences::registerDefaults(file);
        EXPECT_EQ(file.stringArray(SettingsPreferences::includedDrives), c.drives);
        EXPECT_EQ(file.boolean(SettingsPreferences::indexRemovableDrives), c.removable);
        std::vector<std::string> expected = c.drives;
        if (c.removable) expected.insert(expected.end(), {"/media/ana", "/run/media/ana"});
        EXPECT_EQ(SettingsPreferences::indexConfig(false, file, "/home/ana", "ana").includedDrives(), expected);
    }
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

// The log says what happened to the file: nothing when it was written, that it was rewritten when its
// text was not settings, and reading or writing, whichever failed, when the values stay in memory.
TEST(SettingsFileTest, TheLogSaysWhatHappenedToTheFile) {
    struct Case {
        const char* what;
        void (*plant)(const nuvra::test::TempTree&);  // puts something at nuvra/nuvra.conf, or nothing
        const char* line;                             // the one line logged, %1 the path; empty for none
        bool written;
    };
    const Case cases[] = {
        {.what = "no file yet", .plant = [](const nuvra::test::TempTree&) {}, .line = "", .written = true},
        {.what = "a settings file",
         .plant = [](const nuvra::test::TempTree& dir) { dir.write("nuvra/nuvra.conf", "[General]\nsortKey=name\n"); },
         .line = "",
         .written = true},
        {.what = "random bytes",
         .plant =
             [](const nuvra::test::TempTree& dir) {
                 std::mt19937 random(7);
                 std::string bytes(300, '\0');
                 for (char& byte : bytes) byte = static_cast<char>(random());
                 dir.write("nuvra/nuvra.conf", bytes);
             },
         .line = "the settings file %1 held text that is not settings; it was rewritten with the settings that "
                 "could be read",
         .written = true},
        // Root reads any file; a folder at the path is one it cannot read either.
        {.what = "a folder at the path",
         .plant = [](const nuvra::test::TempTree& dir) { dir.mkdir("nuvra/nuvra.conf"); },
         .line = "cannot read the settings file %1: Is a directory; changes last until Nuvra quits",
         .written = false},
        {.what = "a file where the folder should be",
         .plant = [](const nuvra::test::TempTree& dir) { dir.write("nuvra", "not a folder"); },
         .line = "cannot write the settings file %1; changes last until Nuvra quits",
         .written = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nuvra::test::TempTree dir;
        c.plant(dir);
        const std::string path = dir.path("nuvra/nuvra.conf");
        test::LogCapture log;
        {
            SettingsFile file(path);
            SettingsPreferences::registerDefaults(file);
            file.set(SettingsPreferences::hotKeyCode, int64_t{49});
            file.set(SettingsPreferences::pinyinEnabled, false);
            EXPECT_EQ(file.integer(SettingsPreferences::hotKeyCode), 49);
            EXPECT_EQ(file.writable(), c.written);
        }
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(log.lines().join(QLatin1Char('\n')).toStdString(),
                  line.isEmpty() ? std::string() : line.arg(QString::fromStdString(path)).toStdString());
        if (c.written) {
            SettingsFile again(path);
            SettingsPreferences::registerDefaults(again);
            EXPECT_EQ(again.integer(SettingsPreferences::hotKeyCode), 49);
            EXPECT_FALSE(again.boolean(SettingsPreferences::pinyinEnabled));
        }
    }
}

}  // namespace
}  // namespace nuvra::app
