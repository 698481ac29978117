/*
 * Checks the functions that turn raw values into what a result list displays: highlighted parts of
 * names, shortened paths, dates, sizes, counts, durations and toast messages. They are called as
 * plain functions, with the current time, time zone, home folder and language passed in where they
 * matter, so expected results do not depend on the machine's clock or settings. Most tests walk a
 * table of inputs and expected texts, with rows placed on both sides of each boundary.
 * Highlighting is the exception in its path, as a query text is first parsed and the parsed query
 * is then matched against the name.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "present/Presentation.h"

namespace nuvra {
namespace {

using Presentation::abbreviate;
using Presentation::countText;
using Presentation::dateText;
using Presentation::elapsedText;
using Presentation::highlightRanges;
using Presentation::sizeText;
using Presentation::toastText;
using Presentation::trimmingTrailingSlash;
using Ranges = std::vector<HighlightRange>;

// Takes seconds since the Unix epoch. The double lets tests pass NaN and infinity as well as
// ordinary instants.
Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// Parsing gets a fixed time and home folder, so the outcome depends on the name and the query text
// alone.
Ranges highlight(std::string_view name, std::string_view queryText) {
    return highlightRanges(name, Query::parse(queryText, at(0), "/home/me"));
}

// Each range is a start and a length. In "Annual Report.pdf", "rep" covers 7 to 9 and "port"
// covers 9 to 12; they share position 9 and merge into {7, 6}. "ab" and "cd" in "abcd" only touch,
// so they stay two ranges. A term may also overlap itself: "aa" matches "aaa" at 0 and at 1,
// giving {0, 3}. Negated terms and filters such as ext: or size: light up nothing.
TEST(PresentationTest, HighlightRangesMergeOverlapsButKeepTouchingRanges) {
    struct Case {
        const char* name;
        const char* query;
        Ranges expected;
    };
    const Case cases[] = {
        {.name = "Annual Report.pdf", .query = "report", .expected = {{7, 6}}},
        {.name = "Annual Report.pdf", .query = "REPORT", .expected = {{7, 6}}},
        {.name = "Annual Report.pdf", .query = "rep|port", .expected = {{7, 6}}},
        {.name = "Annual Report.pdf", .query = "!report", .expected = {}},
        {.name = "Annual Report.pdf", .query = "annual !report", .expected = {{0, 6}}},
        {.name = "aaa", .query = "aa", .expected = {{0, 3}}},
        {.name = "abcd", .query = "ab cd", .expected = {{0, 2}, {2, 2}}},
        {.name = "report-report", .query = "report", .expected = {{0, 6}, {7, 6}}},
        {.name = "abc", .query = "b bc", .expected = {{1, 2}}},
        {.name = "Annual Report.pdf", .query = "ext:pdf size:>1kb", .expected = {}},
        {.name = "Annual Report.pdf", .query = "xyz", .expected = {}},
        {.name = "", .query = "report", .expected = {}},
    };
    for (const Case& c : cases) EXPECT_EQ(highlight(c.name, c.query), c.expected) << c.name << " / " << c.query;
}

// The "?" stands for the "o" at position 10, which stays unlit between {7, 3} and {11, 2}. The run
// ".pdf" begins at 13, right where "rt" ends, and still remains a range of its own.
TEST(PresentationTest, HighlightRangesTakeTheLiteralRunsOfGlobs) {
    // "*rep?rt*.pdf" contributes "rep", "rt" and ".pdf".
    EXPECT_EQ(highlight("Annual Report.pdf", "*rep?rt*.pdf"), (Ranges{{7, 3}, {11, 2}, {13, 4}}));
    // A pattern made of wildcards alone matches names but has no literal text to highlight.
    EXPECT_EQ(highlight("notes.txt", "*"), Ranges{});
    EXPECT_EQ(highlight("notes.txt", "??"), Ranges{});
}

TEST(PresentationTest, HighlightRangesCountUtf16UnitsAcrossSurrogatePairs) {
    // U+1F600 and U+1F4C4 are two UTF-16 units each; "é" and "中" one each.
    struct Case {
        const char* name;
        const char* query;
        Ranges expected;
    };
    // Offsets must be counted in UTF-16 units, not bytes or characters. In "😀a😀a" the first emoji
    // takes units 0 and 1, so the letters sit at 2 and 5. In "a𐐀b" the match covers a two-unit
    // letter and "b", hence a length of 3.
    const Case cases[] = {
        {.name = "😀Report.txt", .query = "report", .expected = {{2, 6}}},
        {.name = "😀a😀a", .query = "a", .expected = {{2, 1}, {5, 1}}},
        {.name = "x😀😀y", .query = "😀", .expected = {{1, 2}, {3, 2}}},
        {.name = "📄é中Doc", .query = "é中d", .expected = {{2, 3}}},
        // Deseret capital and small long I (U+10400, U+10428) differ in case outside the BMP.
        {.name = "a𐐀b", .query = "𐐨b", .expected = {{1, 3}}},
        {.name = "a𐐨b", .query = "𐐀", .expected = {{1, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(highlight(c.name, c.query), c.expected) << c.name << " / " << c.query;
}

// Folding can change the length, so matches in folded text must be mapped back to the original
// name. "Straße" folds to the seven letters "strasse" but has six units, giving {0, 6}. A single
// "s" lights the first letter only, because half of a folded "ß" cannot be shown. In the Greek
// case the query's final sigma folds to the same letter as the capital one.
TEST(PresentationTest, HighlightRangesFoldCaseFullyButNeverSplitACharacter) {
    // "ß" folds to "ss": the whole word matches, half of the "ss" does not light up the "ß".
    EXPECT_EQ(highlight("Straße.txt", "STRASSE"), (Ranges{{0, 6}}));
    EXPECT_EQ(highlight("Straße.txt", "ss"), (Ranges{{4, 1}}));
    EXPECT_EQ(highlight("Straße.txt", "s"), (Ranges{{0, 1}}));
    EXPECT_EQ(highlight("ΣΟΦΟΣ", "σοφος"), (Ranges{{0, 5}}));
}

// The literal is split because a "b" directly after \xff would be read as another hex digit. The
// invalid byte must still take up one unit, or later highlights would shift to the left.
TEST(PresentationTest, HighlightRangesOfInvalidUtf8CountReplacementCharacters) {
    // The stray byte reads as one U+FFFD, so "b" sits at unit 2.
    EXPECT_EQ(highlight(std::string_view("a\xff"
                                         "b",
                                         3),
                        "b"),
              (Ranges{{2, 1}}));
}

// The home folder has to match whole path components: "/Users/meow" starts with the letters of
// "/Users/me" but is not inside it. Trailing slashes on the home folder are ignored, so
// "/Users/me//" works like "/Users/me". With "/" as home, absolute paths gain a tilde while
// relative ones stay as they are.
TEST(PresentationTest, AbbreviateWritesTheHomeFolderAsTilde) {
    struct Case {
        const char* path;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {.path = "/Users/me/Documents", .home = "/Users/me", .expected = "~/Documents"},
        {.path = "/Users/me", .home = "/Users/me/", .expected = "~"},
        {.path = "/Users/me/a", .home = "/Users/me//", .expected = "~/a"},
        {.path = "/Users/meow/x", .home = "/Users/me", .expected = "/Users/meow/x"},
        {.path = "/Users", .home = "/Users/me", .expected = "/Users"},
        {.path = "/usr/bin", .home = "/", .expected = "~/usr/bin"},
        {.path = "/", .home = "/", .expected = "~"},
        {.path = "relative/x", .home = "/", .expected = "relative/x"},
        // An unknown home abbreviates nothing.
        {.path = "/usr/bin", .home = "", .expected = "/usr/bin"},
        {.path = "", .home = "", .expected = ""},
    };
    for (const Case& c : cases) EXPECT_EQ(abbreviate(c.path, c.home), c.expected) << c.path << " / " << c.home;
}

// Any number of trailing slashes goes, but a path of slashes alone keeps one, since an empty text
// would no longer name the root.
TEST(PresentationTest, TrimmingTrailingSlashKeepsTheRoot) {
    EXPECT_EQ(trimmingTrailingSlash("/"), "/");
    EXPECT_EQ(trimmingTrailingSlash("///"), "/");
    EXPECT_EQ(trimmingTrailingSlash("/a//"), "/a");
    EXPECT_EQ(trimmingTrailingSlash("a/"), "a");
    EXPECT_EQ(trimmingTrailingSlash("/a/b"), "/a/b");
    EXPECT_EQ(trimmingTrailingSlash(""), "");
}

// Instants computed independently from the IANA zone data (Python zoneinfo).
const CalendarContext shanghai{.timeZone = "Asia/Shanghai", .locale = ""};  // UTC+8, no daylight saving
// Used for its clock changes, which give some calendar days 23 or 25 hours.
const CalendarContext newYork{.timeZone = "America/New_York", .locale = ""};
// 10:00 on 5 March 2024 in Shanghai, which is 02:00 UTC. That day began 36,000 seconds earlier, at
// 1709568000.
constexpr double shanghaiMar5At1000 = 1709604000;

// The day is chosen by calendar date, not by age. With midnight at 1709568000, yesterday starts at
// 1709481600, and one second before that the text becomes "Mar 3" without a time. Dates in the
// current year leave out the year and others show it in full, but "Yesterday" is decided before
// the year is compared, so 31 December still reads as yesterday on 1 January.
TEST(PresentationTest, DateTextAtMidnightBoundaries) {
    struct Case {
        double date;
        double now;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {.date = 1709514300, .now = shanghaiMar5At1000, .english = "Yesterday 09:05", .chinese = "昨天 09:05"},
        {.date = 1709568000, .now = shanghaiMar5At1000, .english = "Today 00:00", .chinese = "今天 00:00"},
        {.date = 1709567999, .now = shanghaiMar5At1000, .english = "Yesterday 23:59", .chinese = "昨天 23:59"},
        {.date = 1709481600, .now = shanghaiMar5At1000, .english = "Yesterday 00:00", .chinese = "昨天 00:00"},
        {.date = 1709481599, .now = shanghaiMar5At1000, .english = "Mar 3", .chinese = "3月3日"},
        // "now" exactly at midnight already belongs to the new day.
        {.date = 1709567999, .now = 1709568000, .english = "Yesterday 23:59", .chinese = "昨天 23:59"},
        {.date = 1709568000, .now = 1709568000, .english = "Today 00:00", .chinese = "今天 00:00"},
        // Tomorrow is no special day.
        {.date = shanghaiMar5At1000 + 86400, .now = shanghaiMar5At1000, .english = "Mar 6", .chinese = "3月6日"},
        // Across New Year: yesterday is last year's last day, the day before it is a full date.
        {.date = 1704034800, .now = 1704040200, .english = "Yesterday 23:00", .chinese = "昨天 23:00"},
        {.date = 1703951999, .now = 1704040200, .english = "2023/12/30", .chinese = "2023/12/30"},
        {.date = 1704038400, .now = 1704040200, .english = "Today 00:00", .chinese = "今天 00:00"},
        {.date = 1704038399, .now = shanghaiMar5At1000, .english = "2023/12/31", .chinese = "2023/12/31"},
        {.date = 1704038400, .now = shanghaiMar5At1000, .english = "Jan 1", .chinese = "1月1日"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateText(at(c.date), at(c.now), shanghai, /*chinese=*/false), c.english) << c.date;
        EXPECT_EQ(dateText(at(c.date), at(c.now), shanghai, /*chinese=*/true), c.chinese) << c.date;
    }
}

// Subtracting 86,400 seconds would give wrong days here. In March, "now" is 23.5 hours after the
// midnight that starts yesterday, and one minute before that midnight is already 9 March. In
// November the two instants are 25 hours and 5 minutes apart and yet lie on neighbouring days.
TEST(PresentationTest, DateTextCountsDaysInTheCalendarAcrossDaylightSavingChanges) {
    // 2024-03-10 has 23 hours in New York: 24 hours before 00:30 on the 11th is still the 9th.
    EXPECT_EQ(dateText(at(1710046800), at(1710131400), newYork, false), "Yesterday 00:00");
    EXPECT_EQ(dateText(at(1710046740), at(1710131400), newYork, false), "Mar 9");
    // 2024-11-03 has 25 hours.
    EXPECT_EQ(dateText(at(1730606700), at(1730697000), newYork, false), "Yesterday 00:05");
}

TEST(PresentationTest, DateTextReadsDaysInTheGivenTimeZone) {
    // 15:59:59 UTC on 2024-03-04 is late on the 4th in Shanghai and mid-morning of the 4th in New York,
    // while "now" (02:00 UTC on the 5th) is the 5th in Shanghai and still the 4th in New York.
    EXPECT_EQ(dateText(at(1709567999), at(shanghaiMar5At1000), shanghai, false), "Yesterday 23:59");
    // The instants are those of the line above; only the zone differs. New York is five hours
    // behind UTC in early March, so 15:59 becomes 10:59.
    EXPECT_EQ(dateText(at(1709567999), at(shanghaiMar5At1000), newYork, false), "Today 10:59");
}

// An unusable value in either argument, the date or the current time, yields an empty text instead
// of a made-up day.
TEST(PresentationTest, DateTextOfAnUnusableDateIsEmpty) {
    EXPECT_EQ(dateText(at(std::numeric_limits<double>::quiet_NaN()), at(shanghaiMar5At1000), shanghai, false), "");
    EXPECT_EQ(dateText(at(0), at(std::numeric_limits<double>::infinity()), shanghai, false), "");
}

// Units are powers of 1000, not 1024, and the number of fraction digits grows with the unit: none
// for KB, one for MB, two from GB up.
TEST(PresentationTest, SizeTextFollowsTheFileStyle) {
    struct Case {
        uint64_t bytes;
        const char* expected;
    };
    // Rounding comes before the choice of unit: 999,950,000 is 999.95 MB, a tie that goes to
    // 1000.0 and so becomes "1 GB". Ties must be judged on the exact decimal value. 1,015,000,000
    // is exactly 1.015 GB and goes to the even digit, 1.02, whereas the nearest double lies
    // slightly below the tie and would give 1.01.
    const Case cases[] = {
        {.bytes = 0, .expected = "Zero KB"},
        {.bytes = 1, .expected = "1 byte"},
        {.bytes = 2, .expected = "2 bytes"},
        {.bytes = 999, .expected = "999 bytes"},
        {.bytes = 1000, .expected = "1 KB"},
        // KB shows no fraction digit.
        {.bytes = 1049, .expected = "1 KB"},
        {.bytes = 1050, .expected = "1 KB"},
        {.bytes = 1499, .expected = "1 KB"},
        // Ties go to the even digit.
        {.bytes = 1500, .expected = "2 KB"},
        {.bytes = 2500, .expected = "2 KB"},
        {.bytes = 11'999, .expected = "12 KB"},
        {.bytes = 900'000, .expected = "900 KB"},
        // The unit is chosen after rounding: never "1,000 KB".
        {.bytes = 999'499, .expected = "999 KB"},
        {.bytes = 999'500, .expected = "1 MB"},
        {.bytes = 999'999, .expected = "1 MB"},
        {.bytes = 1'000'000, .expected = "1 MB"},
        // MB shows one fraction digit, dropped when it is zero.
        {.bytes = 1'049'999, .expected = "1 MB"},
        {.bytes = 1'050'000, .expected = "1 MB"},
        {.bytes = 1'050'001, .expected = "1.1 MB"},
        {.bytes = 12'345'678, .expected = "12.3 MB"},
        {.bytes = 123'456'789, .expected = "123.5 MB"},
        {.bytes = 999'900'000, .expected = "999.9 MB"},
        {.bytes = 999'949'999, .expected = "999.9 MB"},
        {.bytes = 999'950'000, .expected = "1 GB"},
        // GB and above show two.
        {.bytes = 1'000'000'000, .expected = "1 GB"},
        {.bytes = 1'200'000'000, .expected = "1.2 GB"},
        {.bytes = 1'005'000'000, .expected = "1 GB"},
        {.bytes = 1'015'000'000, .expected = "1.02 GB"},
        {.bytes = 1'234'567'898, .expected = "1.23 GB"},
        {.bytes = 12'345'678'987, .expected = "12.35 GB"},
        {.bytes = 999'994'999'999, .expected = "999.99 GB"},
        {.bytes = 999'995'000'000, .expected = "1 TB"},
        {.bytes = 1'000'000'000'000'000, .expected = "1 PB"},
        {.bytes = 1'000'000'000'000'000'000, .expected = "1 EB"},
        {.bytes = 9'223'372'036'854'775'807, .expected = "9.22 EB"},
        // Beyond the signed 64-bit range the count is capped.
        {.bytes = uint64_t{1} << 63, .expected = "9.22 EB"},
        {.bytes = std::numeric_limits<uint64_t>::max(), .expected = "9.22 EB"},
    };
    for (const Case& c : cases) EXPECT_EQ(sizeText(c.bytes, /*chinese=*/false), c.expected) << c.bytes;
}

// Only the word for zero and the byte unit are translated. Rounding and the larger units must
// agree with the English texts.
TEST(PresentationTest, SizeTextInChineseSaysBytesInChineseAndKeepsTheUnits) {
    struct Case {
        uint64_t bytes;
        const char* expected;
    };
    const Case cases[] = {
        {.bytes = 0, .expected = "零 KB"},
        {.bytes = 1, .expected = "1 字节"},
        {.bytes = 13, .expected = "13 字节"},
        {.bytes = 999, .expected = "999 字节"},
        {.bytes = 1000, .expected = "1 KB"},
        {.bytes = 12'345'678, .expected = "12.3 MB"},
        {.bytes = 1'234'567'898, .expected = "1.23 GB"},
    };
    for (const Case& c : cases) EXPECT_EQ(sizeText(c.bytes, /*chinese=*/true), c.expected) << c.bytes;
}

// Groups are counted from the right without the sign, so -999 gets no comma after its minus. The
// smallest 64-bit value is included because its magnitude does not fit in int64_t, and simply
// negating it would overflow.
TEST(PresentationTest, CountTextGroupsThousands) {
    struct Case {
        int64_t count;
        const char* expected;
    };
    const Case cases[] = {
        {.count = 0, .expected = "0"},
        {.count = 999, .expected = "999"},
        {.count = 1000, .expected = "1,000"},
        {.count = 123'456, .expected = "123,456"},
        {.count = 1'234'567, .expected = "1,234,567"},
        {.count = -1234, .expected = "-1,234"},
        {.count = -999, .expected = "-999"},
        {.count = std::numeric_limits<int64_t>::max(), .expected = "9,223,372,036,854,775,807"},
        {.count = std::numeric_limits<int64_t>::min(), .expected = "-9,223,372,036,854,775,808"},
    };
    for (const Case& c : cases) EXPECT_EQ(countText(c.count), c.expected) << c.count;
}

// The number of decimals depends on the value before rounding: 9.96 is below ten and shows as
// "10.0", while 10 itself shows as "10". Sizes work the other way round, rounding first. Thousands
// are not grouped, as in "1235".
TEST(PresentationTest, ElapsedTextShowsOneDecimalBelowTen) {
    struct Case {
        double milliseconds;
        const char* expected;
    };
    const Case cases[] = {
        {.milliseconds = 0, .expected = "0.0"},       {.milliseconds = 3.44, .expected = "3.4"},
        {.milliseconds = 9.94, .expected = "9.9"},    {.milliseconds = 9.96, .expected = "10.0"},
        {.milliseconds = 10, .expected = "10"},       {.milliseconds = 57.4, .expected = "57"},
        {.milliseconds = 1234.6, .expected = "1235"},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsedText(c.milliseconds), c.expected) << c.milliseconds;
}

TEST(PresentationTest, ElapsedTextIgnoresTheProcessLocale) {
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returns.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // A failed call leaves the locale unchanged, so skipping here needs no restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    const std::string text = elapsedText(3.44);
    // The locale belongs to the whole process, so it is restored before the check, and a failure
    // cannot leave German decimal commas to later tests.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(text, "3.4");
}

// The value contains percent sequences to show that it is appended as it is and not used as a
// format. The language comes in as an argument, so no process-wide switch has to be set or reset.
TEST(PresentationTest, ToastTextPrefixesTheValueVerbatim) {
    struct Case {
        ToastKind kind;
        bool chinese;
        const char* expected;
    };
    const Case cases[] = {
        {.kind = ToastKind::copiedPath, .chinese = false, .expected = "Copied: /a/100%@ %d.txt"},
        {.kind = ToastKind::copiedName, .chinese = false, .expected = "Copied name: /a/100%@ %d.txt"},
        {.kind = ToastKind::trashed, .chinese = false, .expected = "Moved to Trash: /a/100%@ %d.txt"},
        {.kind = ToastKind::copiedPath, .chinese = true, .expected = "已拷贝：/a/100%@ %d.txt"},
        {.kind = ToastKind::copiedName, .chinese = true, .expected = "已拷贝名称：/a/100%@ %d.txt"},
        {.kind = ToastKind::trashed, .chinese = true, .expected = "已移到回收站：/a/100%@ %d.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(toastText(c.kind, "/a/100%@ %d.txt", c.chinese), c.expected);
}

}  // namespace
}  // namespace nuvra
