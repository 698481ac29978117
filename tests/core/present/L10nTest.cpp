/*
 * Checks how user-visible texts are looked up by key, in which language they come back, and how
 * placeholders and counts are filled in. The language is process-wide state: an explicit override
 * wins, and without one the first entry of the preferred language list decides. Tests set one of
 * these switches before each lookup, and the test class resets both afterwards so that no test
 * inherits another's language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "present/L10n.h"

namespace nuvra {
namespace {

// Restores the process-wide language switches whatever a test did.
class L10nTest : public ::testing::Test {
protected:
    // Runs after a failed expectation too. Clearing just one switch would not do: a leftover
    // override would hide the language list that the next test sets.
    void TearDown() override {
        L10n::setSnapshotChinese(std::nullopt);
        L10n::setPreferredLanguagesSource(nullptr);
    }
    // The list is captured by value because the stored callback is called after this function has
    // returned.
    static void prefer(std::vector<std::string> languages) {
        L10n::setPreferredLanguagesSource([languages] { return languages; });
    }
};

// Script, region and separator make no difference: zh-Hans-CN, zh-Hant-TW and zh_CN.UTF-8 all give
// the same Chinese text. Chinese in second place does not count, and an empty list falls back to
// English.
TEST_F(L10nTest, FirstPreferredLanguageChoosesChinese) {
    struct Case {
        std::vector<std::string> languages;
        const char* expected;
    };
    const Case cases[] = {
        {.languages = {"zh-Hans-CN", "en-US"}, .expected = "全部"},
        {.languages = {"zh-Hant-TW"}, .expected = "全部"},
        {.languages = {"zh_CN.UTF-8"}, .expected = "全部"},
        {.languages = {"en-US", "zh-Hans-CN"}, .expected = "All"},
        {.languages = {"ja-JP"}, .expected = "All"},
        {.languages = {}, .expected = "All"},
    };
    for (const Case& c : cases) {
        prefer(c.languages);
        EXPECT_EQ(L10n::text("filter.all"), c.expected) << (c.languages.empty() ? "(none)" : c.languages[0]);
    }
}

// The same key is looked up three times with no reload in between, so a cached language or text
// would fail here. The last lookup needs the override cleared first, otherwise the new list would
// have no effect.
TEST_F(L10nTest, SnapshotSwitchOverridesTheSystemLanguageAndIsDecidedAtEveryCall) {
    prefer({"zh-Hans-CN"});
    L10n::setSnapshotChinese(false);
    EXPECT_EQ(L10n::text("sort.modified"), "Date Modified");
    L10n::setSnapshotChinese(true);
    EXPECT_EQ(L10n::text("sort.modified"), "修改时间");
    L10n::setSnapshotChinese(std::nullopt);
    prefer({"en"});
    EXPECT_EQ(L10n::text("sort.modified"), "Date Modified");
}

// Arguments are inserted as given, so the caller has already grouped the digits. The 5,000 in the
// partial result is part of the text itself; only 1,234,567 and 57 are arguments.
TEST_F(L10nTest, PlaceholdersAreFilledInOrder) {
    L10n::setSnapshotChinese(false);
    EXPECT_EQ(L10n::text("footer.results", {"12,345", "8"}), "12,345 items · 8 ms");
    L10n::setSnapshotChinese(true);
    EXPECT_EQ(L10n::text("footer.partial", {"1,234,567", "57"}), "共 1,234,567 项，前 5,000 项已排序 · 57 ms");
    EXPECT_EQ(L10n::text("indexing.title"), "正在建立索引");
}

// The count fills the first placeholder and the extra arguments follow: 12345 with "3.4" becomes
// "12,345 items · 3.4 ms". Zero takes the plural in English, while Chinese has one form for all
// counts.
TEST_F(L10nTest, CountsAreSingularForOneInEnglishAndGroupedInBothLanguages) {
    struct Case {
        const char* key;
        int64_t count;
        bool chinese;
        const char* expected;
    };
    const Case cases[] = {
        {.key = "footer.results", .count = 1, .chinese = false, .expected = "1 item · 3.4 ms"},
        {.key = "footer.results", .count = 0, .chinese = false, .expected = "0 items · 3.4 ms"},
        {.key = "footer.results", .count = 12345, .chinese = false, .expected = "12,345 items · 3.4 ms"},
        {.key = "footer.results", .count = 1, .chinese = true, .expected = "共 1 项 · 3.4 ms"},
        {.key = "footer.results", .count = 12345, .chinese = true, .expected = "共 12,345 项 · 3.4 ms"},
        {.key = "footer.recent", .count = 1, .chinese = false, .expected = "Recently modified · 1 item indexed"},
        {.key = "footer.indexing", .count = 1, .chinese = false, .expected = "Building index · 1 item scanned"},
        {.key = "footer.indexing", .count = 1377, .chinese = true, .expected = "正在建立索引 · 已扫描 1,377 项"},
        {.key = "indexing.body",
         .count = 1,
         .chinese = false,
         .expected = "1 item scanned. The first build takes about a minute; later launches are instant."},
        {.key = "menu.indexed", .count = 1, .chinese = false, .expected = "1 item indexed"},
        {.key = "menu.indexed", .count = 2, .chinese = false, .expected = "2 items indexed"},
        {.key = "menu.indexed", .count = 1, .chinese = true, .expected = "已索引 1 项"},
        {.key = "settings.items", .count = 1, .chinese = false, .expected = "1 item"},
        {.key = "settings.items", .count = 1234567, .chinese = true, .expected = "1,234,567 项"},
    };
    for (const Case& c : cases) {
        L10n::setSnapshotChinese(c.chinese);
        // The extra argument is passed for all keys. Texts with room for the count alone, such as
        // "1 item indexed", simply drop it.
        EXPECT_EQ(L10n::counted(c.key, c.count, {"3.4"}), c.expected) << c.key << " " << c.count;
    }
}

// File names may contain percent signs, so inserted text must not be scanned again for
// placeholders. A placeholder without an argument becomes empty, as in "a and ", and a surplus
// argument is ignored.
TEST_F(L10nTest, ArgumentsAreNeverReadAsFormats) {
    L10n::setSnapshotChinese(false);
    EXPECT_EQ(L10n::text("toast.copiedPath", {"/tmp/100%@ %d %s%n"}), "Copied: /tmp/100%@ %d %s%n");
    EXPECT_EQ(L10n::format("%@ and %@", {"a"}), "a and ");
    EXPECT_EQ(L10n::format("no placeholder", {"x"}), "no placeholder");
}

TEST_F(L10nTest, TableHoldsOneHundredAndSeventeenTextsInBothLanguages) {
    const std::vector<std::string_view> keys = L10n::keys();
    // The exact size is pinned, so adding or removing a text means changing this number as well.
    EXPECT_EQ(keys.size(), 117u);
    for (std::string_view key : keys) {
        L10n::setSnapshotChinese(true);
        const std::string chinese = L10n::text(key);
        L10n::setSnapshotChinese(false);
        const std::string english = L10n::text(key);
        EXPECT_FALSE(chinese.empty()) << key;
        EXPECT_FALSE(english.empty()) << key;
    }
    L10n::setSnapshotChinese(false);
    EXPECT_EQ(L10n::text("menu.settings"), "Settings\u2026");
    EXPECT_EQ(L10n::text("settings.pinyinHint"), "Type wd or wendang to find \u201c文档\u201d");
}

// The lookup runs in a child process, and its error output must match the key, read as a regular
// expression. A missing key is thus a fatal programming error that names itself, not an empty
// text.
TEST(L10nDeathTest, MissingKeyStopsTheProcess) { EXPECT_DEATH(L10n::text("no.such.key"), "no.such.key"); }

}  // namespace
}  // namespace nuvra
