/*
 * Turns size and date filter text into inclusive integer ranges and compares them with known
 * results: byte counts in 64 bits, and seconds since 1970 in 32 bits. Tables pair a text with its
 * expected range, and std::nullopt marks text that must be refused. Date tables run through
 * expectDates, which passes parseDate a fixed "now" and calendar, so the results do not depend on
 * the machine's clock or zone. The last test is the exception and uses the real clock with the
 * default calendar. Bounds outside the 32-bit span are clamped to its ends, so some rows expect 0
 * or maxTime.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "query/DateSize.h"

namespace nuvra {
namespace {

using DateSize::parseBytes;
using DateSize::parseDate;
using DateSize::parseSize;

// Upper bound of an open-ended size such as ">10mb". It is itself a valid size, because both ends
// of a range are inclusive.
constexpr uint64_t maxBytes = std::numeric_limits<uint64_t>::max();
// 4294967295, the last second a 32-bit stamp can hold, which falls in February 2106. It serves
// both as the open end of ">2024" and as the value that later times are clamped to.
constexpr uint32_t maxTime = std::numeric_limits<uint32_t>::max();

// Takes fractional seconds since 1970, so tests can also pass negative, infinite and NaN times.
Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// The zone decides where midnight falls, and the locale decides which weekday starts a week. The
// two are varied independently in the week test.
const CalendarContext berlin{.timeZone = "Europe/Berlin", .locale = "de_DE"};
const CalendarContext newYork{.timeZone = "America/New_York", .locale = "en_US"};

// Expected instants below were computed independently from the IANA zone data (Python zoneinfo).
constexpr double berlinMay15At1500 = 1715778000;  // Wednesday 2024-05-15 15:00 CEST

TEST(DateSizeTest, BytesAndSizeRanges) {
    struct Case {
        const char* text;
        std::optional<SizeRange> expected;
    };
    // Units are decimal, so 1kb is 1000 bytes. Since ranges are inclusive, a strict comparison
    // moves the bound by one: ">10mb" starts at 10'000'001 and "<1kb" ends at 999. White space is
    // refused wherever it stands, and so is a range whose ends are reversed. Fractions are
    // accepted and the result is cut to whole bytes, so "0.4b" gives 0.
    const Case cases[] = {
        {.text = "10mb", .expected = SizeRange{10'000'000, 10'000'000}},
        {.text = "10MB", .expected = SizeRange{10'000'000, 10'000'000}},
        {.text = ">10mb", .expected = SizeRange{10'000'001, maxBytes}},
        {.text = "<1kb", .expected = SizeRange{0, 999}},
        {.text = "1mb..2mb", .expected = SizeRange{1'000'000, 2'000'000}},
        {.text = "2mb..1mb", .expected = std::nullopt},
        {.text = "1.5gb", .expected = SizeRange{1'500'000'000, 1'500'000'000}},
        {.text = "1.5kb", .expected = SizeRange{1'500, 1'500}},
        {.text = "0.4b", .expected = SizeRange{0, 0}},
        {.text = "2e3kb", .expected = SizeRange{2'000'000, 2'000'000}},
        {.text = "10gb", .expected = SizeRange{10'000'000'000, 10'000'000'000}},
        {.text = "42", .expected = SizeRange{42, 42}},
        {.text = "0..0", .expected = SizeRange{0, 0}},
        {.text = "<0", .expected = std::nullopt},
        {.text = "<0.5", .expected = std::nullopt},  // truncates to 0: nothing is smaller
        {.text = ">", .expected = std::nullopt},
        {.text = "<", .expected = std::nullopt},
        {.text = "10 mb", .expected = std::nullopt},
        {.text = " 10mb", .expected = std::nullopt},
        {.text = "10mb ", .expected = std::nullopt},
        {.text = "\t5", .expected = std::nullopt},
        {.text = "mb", .expected = std::nullopt},
        {.text = "", .expected = std::nullopt},
        {.text = "-1", .expected = std::nullopt},
        {.text = "1,5mb", .expected = std::nullopt},
        {.text = "inf", .expected = std::nullopt},
        {.text = "nan", .expected = std::nullopt},
        {.text = "1e400", .expected = std::nullopt},
        {.text = "18446744073709551616", .expected = std::nullopt},  // 2^64
        {.text = "18446744073709549568", .expected = SizeRange{18446744073709549568u, 18446744073709549568u}},
        {.text = "20000000000gb", .expected = std::nullopt},
        {.text = ">1..2", .expected = std::nullopt},
        {.text = "1...2", .expected = std::nullopt},  // "1" .. ".2": the upper bound truncates to 0
        {.text = "1..", .expected = std::nullopt},
        {.text = "..1", .expected = std::nullopt},
        {.text = "10\u212Ab", .expected = SizeRange{10'000, 10'000}},  // Kelvin sign lower-cases to "k"
    };
    for (const Case& c : cases) EXPECT_EQ(parseSize(c.text), c.expected) << c.text;
    // parseBytes reads one plain amount, without comparison signs or "..".
    EXPECT_EQ(parseBytes("1gb"), 1'000'000'000u);
    EXPECT_EQ(parseBytes("3B"), 3u);
    EXPECT_EQ(parseBytes("+7"), 7u);
    // A number too small for a double counts as 0 and is accepted, while the overflowing "1e400"
    // in the table above is refused.
    EXPECT_EQ(parseBytes("1e-400"), 0u);
}

// The two conversions treat the extremes differently: stamp always has to yield 32 bits and
// therefore clamps, while wholeSeconds reports a value it cannot represent as std::nullopt.
TEST(DateSizeTest, StampAndWholeSecondsClampAtTheEnds) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(DateSize::stamp(at(12.9)), 12u);
    EXPECT_EQ(DateSize::stamp(at(0)), 0u);
    EXPECT_EQ(DateSize::stamp(at(-5)), 0u);
    // The fraction is dropped rather than rounded. Rounding would turn this value into maxTime.
    EXPECT_EQ(DateSize::stamp(at(4294967294.7)), 4294967294u);
    EXPECT_EQ(DateSize::stamp(at(4294967295.0)), maxTime);
    EXPECT_EQ(DateSize::stamp(at(1e12)), maxTime);
    EXPECT_EQ(DateSize::stamp(at(inf)), maxTime);
    EXPECT_EQ(DateSize::stamp(at(-inf)), 0u);
    // NaN compares false with everything, so it needs a defined result of its own, which is 0
    // here.
    EXPECT_EQ(DateSize::stamp(at(std::nan(""))), 0u);

    // Cuts toward zero: rounding down would give -2.
    EXPECT_EQ(DateSize::wholeSeconds(at(-1.5)), -1);
    EXPECT_EQ(DateSize::wholeSeconds(at(5e9 + 0.9)), int64_t{5'000'000'000});
    EXPECT_EQ(DateSize::wholeSeconds(at(inf)), std::nullopt);
    EXPECT_EQ(DateSize::wholeSeconds(at(std::nan(""))), std::nullopt);
    // Signed 64-bit integers end near 9.22e18 on either side, so this value and the next lie just
    // outside. Converting such a double to an integer is undefined in C++, so the range has to be
    // checked first.
    EXPECT_EQ(DateSize::wholeSeconds(at(1e19)), std::nullopt);
    EXPECT_EQ(DateSize::wholeSeconds(at(-9.3e18)), std::nullopt);

    EXPECT_EQ(DateSize::dateRange(at(10), at(20)), (TimeRange{10, 20}));
    EXPECT_EQ(DateSize::dateRange(at(20), at(10)), std::nullopt);
    // Both ends lie before 1970 and clamp to 0, which leaves a one-second range and not a refusal.
    // Only the reversed order in the line above is refused.
    EXPECT_EQ(DateSize::dateRange(at(-50), at(-10)), (TimeRange{0, 0}));
    EXPECT_EQ(DateSize::dateRange(at(5e9), at(6e9)), (TimeRange{maxTime, maxTime}));
}

// One row of a date table. The "now" and the calendar are not part of it, since expectDates
// applies the same ones to the whole table.
struct DateCase {
    const char* text;
    std::optional<TimeRange> expected;
};

// Checks the rows from begin up to, but not including, end. A failure prints the text with its
// zone and locale, as the same text can give different ranges in other calendars.
void expectDates(const DateCase* begin, const DateCase* end, double now, const CalendarContext& calendar) {
    for (const DateCase* c = begin; c != end; ++c)
        EXPECT_EQ(parseDate(c->text, at(now), calendar), c->expected)
            << c->text << " in " << calendar.timeZone << "/" << calendar.locale;
}

TEST(DateSizeTest, WordsRelativeFormsAndDatePartsInBerlin) {
    // Calendar periods run from their first second to the one before the next period, hence the "-
    // 1" in the expected upper bounds. Counts such as "24h" instead end exactly at "now". The
    // limit on counts applies to the total span: 5215 weeks are 36505 days and exceed 36500. The
    // ends of a ".." range must be date parts, so words such as "today" are refused there.
    const DateCase cases[] = {
        {.text = "today", .expected = TimeRange{1715724000, 1715810400 - 1}},
        {.text = "TODAY", .expected = TimeRange{1715724000, 1715810400 - 1}},
        {.text = "yesterday", .expected = TimeRange{1715724000 - 86400, 1715724000 - 1}},
        {.text = "month", .expected = TimeRange{1714514400, 1717192800 - 1}},  // May 2024, CEST throughout
        {.text = "year", .expected = TimeRange{1704063600, 1735686000 - 1}},
        {.text = "24h", .expected = TimeRange{1715778000 - 86400, 1715778000}},
        {.text = "0d", .expected = TimeRange{1715778000, 1715778000}},
        {.text = "3d", .expected = TimeRange{1715778000 - 3 * 86400, 1715778000}},
        {.text = "2w", .expected = TimeRange{1715778000 - 2 * 604800, 1715778000}},
        {.text = "+1h", .expected = TimeRange{1715778000 - 3600, 1715778000}},
        {.text = "36500d", .expected = TimeRange{0, 1715778000}},  // 100 years of 365 days is the limit
        {.text = "36501d", .expected = std::nullopt},
        {.text = "5215w", .expected = std::nullopt},
        {.text = "99999999999999999999h", .expected = std::nullopt},
        {.text = "-3d", .expected = std::nullopt},
        {.text = "d", .expected = std::nullopt},
        {.text = "3 d", .expected = std::nullopt},
        {.text = "3m", .expected = std::nullopt},
        {.text = "2024", .expected = TimeRange{1704063600, 1735686000 - 1}},
        {.text = ">2024", .expected = TimeRange{1735686000, maxTime}},
        {.text = "<2024", .expected = TimeRange{0, 1704063600 - 1}},
        {.text = "2024-05", .expected = TimeRange{1714514400, 1717192800 - 1}},
        {.text = "2024-5", .expected = TimeRange{1714514400, 1717192800 - 1}},
        {.text = "2024-05-15", .expected = TimeRange{1715724000, 1715810400 - 1}},
        {.text = "2023..2024-06", .expected = TimeRange{1672527600, 1719784800 - 1}},
        {.text = "2024-06..2024-06", .expected = TimeRange{1717192800, 1719784800 - 1}},
        {.text = "2025..2024", .expected = std::nullopt},
        {.text = "yesterday..today", .expected = std::nullopt},
        {.text = "2024..", .expected = std::nullopt},
        {.text = "2024-02-29", .expected = TimeRange{1709161200, 1709247600 - 1}},
        {.text = "2023-02-29", .expected = std::nullopt},
        {.text = "2024-02-30", .expected = std::nullopt},
        {.text = "2024-13", .expected = std::nullopt},
        {.text = "2024-0", .expected = std::nullopt},
        {.text = "2024-05-00", .expected = std::nullopt},
        {.text = "1969", .expected = std::nullopt},
        {.text = "2024-", .expected = std::nullopt},
        {.text = "2024--05", .expected = std::nullopt},
        {.text = "2024-05-15-1", .expected = std::nullopt},
        {.text = "20x4", .expected = std::nullopt},
        {.text = "", .expected = std::nullopt},
        {.text = ">", .expected = std::nullopt},
        {.text = "<", .expected = std::nullopt},
        {.text = "tomorrow", .expected = std::nullopt},
        {.text = "99999999999", .expected = std::nullopt},  // no such year for the calendar
        {.text = "<1970", .expected = std::nullopt},        // 1970 began an hour before the epoch here
    };
    expectDates(std::begin(cases), std::end(cases), berlinMay15At1500, berlin);
}

TEST(DateSizeTest, DaysAroundDaylightSavingChangesLast23And25Hours) {
    // Berlin: 2024-03-31 springs forward, 2024-10-27 falls back. New York: 2024-03-10 and 2024-11-03.
    EXPECT_EQ(parseDate("today", at(1711839600 + 12 * 3600), berlin), (TimeRange{1711839600, 1711922400 - 1}));
    // Checks the expected constants themselves: 82800 seconds are 23 hours, so the range above
    // really covers the short day.
    EXPECT_EQ(1711922400 - 1711839600, 23 * 3600);
    EXPECT_EQ(parseDate("yesterday", at(1711922400 + 60), berlin), (TimeRange{1711839600, 1711922400 - 1}));
    // An explicit date does not depend on "now", so 0 will do.
    EXPECT_EQ(parseDate("2024-10-27", at(0), berlin), (TimeRange{1729980000, 1730070000 - 1}));
    EXPECT_EQ(1730070000 - 1729980000, 25 * 3600);
    EXPECT_EQ(parseDate("2024-03-10", at(0), newYork), (TimeRange{1710046800, 1710129600 - 1}));
    // 20 hours after midnight is still the same local day, which lasts 25 hours here.
    EXPECT_EQ(parseDate("today", at(1730606400 + 20 * 3600), newYork), (TimeRange{1730606400, 1730696400 - 1}));
    EXPECT_EQ(1730696400 - 1730606400, 25 * 3600);
    // The week ending with the Berlin spring change is one hour short.
    EXPECT_EQ(parseDate("week", at(1711839600 + 3600 * 5), berlin), (TimeRange{1711321200, 1711922400 - 1}));
    // "3d" is 72 hours back even across the change, not three calendar days.
    EXPECT_EQ(parseDate("3d", at(1711922400), berlin), (TimeRange{1711922400 - 3 * 86400, 1711922400}));
}

TEST(DateSizeTest, DayWhoseMidnightIsSkippedStartsAtItsFirstInstant) {
    // Sao Paulo sprang forward from 00:00 to 01:00 on 2018-11-04.
    const CalendarContext saoPaulo{.timeZone = "America/Sao_Paulo", .locale = "pt_BR"};
    // Midnight does not exist on this day, so it starts at 01:00 local time, which is 03:00 UTC.
    // It ends 82800 seconds later, 23 hours and not 24.
    EXPECT_EQ(parseDate("2018-11-04", at(0), saoPaulo), (TimeRange{1541300400, 1541383200 - 1}));
    EXPECT_EQ(parseDate("today", at(1541340000), saoPaulo), (TimeRange{1541300400, 1541383200 - 1}));
}

TEST(DateSizeTest, WeekStartsOnTheLocalesFirstWeekday) {
    // Wednesday 2024-05-15 and Sunday 2024-05-19, 10:00 in Berlin.
    const CalendarContext berlinUs{.timeZone = "Europe/Berlin", .locale = "en_US"};
    // Holds the calendar by pointer, so that rows can share the two contexts and differ in locale
    // alone.
    struct Case {
        double now;
        const CalendarContext* calendar;
        TimeRange expected;
    };
    // The Sunday rows show the difference best: the same instant closes the German week that began
    // on Monday 13 and opens the American one that runs to Saturday 25.
    const Case cases[] = {
        {.now = berlinMay15At1500, .calendar = &berlin, .expected = {1715551200, 1716156000 - 1}},  // Mon 13 .. Sun 19
        {.now = berlinMay15At1500,
         .calendar = &berlinUs,
         .expected = {1715464800, 1716069600 - 1}},                                            // Sun 12 .. Sat 18
        {.now = 1716105600, .calendar = &berlin, .expected = {1715551200, 1716156000 - 1}},    // Mon 13 .. Sun 19
        {.now = 1716105600, .calendar = &berlinUs, .expected = {1716069600, 1716674400 - 1}},  // Sun 19 .. Sat 25
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDate("week", at(c.now), *c.calendar), c.expected) << c.calendar->locale << " " << c.now;
}

TEST(DateSizeTest, TimesBeyond2106ClampToTheLast32BitSecond) {
    // Clamping applies to the period's bounds, so "2107" shrinks to the single second maxTime.
    // ">2106" is refused instead, because its start would already lie past the last second.
    const DateCase cases[] = {
        {.text = "2106", .expected = TimeRange{4291743600, maxTime}},
        {.text = ">2105", .expected = TimeRange{4291743600, maxTime}},
        {.text = ">2106", .expected = std::nullopt},  // starts beyond what 32 bits hold
        {.text = "2107", .expected = TimeRange{maxTime, maxTime}},
        {.text = "<2107", .expected = TimeRange{0, maxTime}},
        {.text = "2100..2200", .expected = TimeRange{4102441200, maxTime}},
    };
    expectDates(std::begin(cases), std::end(cases), berlinMay15At1500, berlin);
    EXPECT_EQ(parseDate("today", at(5e9), berlin), (TimeRange{maxTime, maxTime}));
    // An infinite "now" clamps at both ends, but NaN names no day at all, so the next line expects
    // a refusal.
    EXPECT_EQ(parseDate("24h", at(std::numeric_limits<double>::infinity()), berlin), (TimeRange{maxTime, maxTime}));
    EXPECT_EQ(parseDate("today", at(std::nan("")), berlin), std::nullopt);
}

TEST(DateSizeTest, EarliestTimesDependOnTheZone) {
    // 1970 began in New York at 05:00 UTC, second 18000, which leaves five hours of 1969 after the
    // epoch. In Berlin the year began at -3600, so nothing is left there and "<1970" is refused.
    EXPECT_EQ(parseDate("<1970", at(0), newYork), (TimeRange{0, 18000 - 1}));
    EXPECT_EQ(parseDate("1970", at(0), berlin).value().lower, 0u);
    EXPECT_EQ(parseDate("1970-01-01", at(0), newYork), (TimeRange{18000, 18000 + 86400 - 1}));
    // A "now" before 1970 clamps instead of wrapping around.
    EXPECT_EQ(parseDate("today", at(-86400 * 3), newYork), (TimeRange{0, 0}));
}

// datePart returns a half-open pair: its second value is the first instant of the next period,
// without the one-second step back that parseDate's upper bounds show.
TEST(DateSizeTest, DatePartReturnsThePeriod) {
    const auto may = DateSize::datePart("2024-05", berlin);
    // Stops the test here on failure, since the lines below read through the optional.
    ASSERT_TRUE(may.has_value());
    EXPECT_EQ(may->first.time_since_epoch().count(), 1714514400);
    EXPECT_EQ(may->second.time_since_epoch().count(), 1717192800);
    EXPECT_FALSE(DateSize::datePart("2024-05-", berlin).has_value());
    EXPECT_FALSE(DateSize::datePart("-2024", berlin).has_value());
}

TEST(DateSizeTest, DefaultCalendarIsUsable) {
    // Read once and used for both the parse and the stamp, so that a midnight passing between the
    // two calls cannot make them disagree.
    const auto now = std::chrono::system_clock::now();
    const auto today = parseDate("today", now);
    ASSERT_TRUE(today.has_value());
    const uint32_t nowStamp = DateSize::stamp(now);
    EXPECT_LE(today->lower, nowStamp);
    EXPECT_GE(today->upper, nowStamp);
    // The machine's zone is unknown, so the day may last 23 to 25 hours. With inclusive bounds the
    // difference is one second less than the length: 86399 for an ordinary day.
    EXPECT_GE(today->upper - today->lower, 23u * 3600 - 1);
    EXPECT_LE(today->upper - today->lower, 25u * 3600 - 1);
}

}  // namespace
}  // namespace nuvra
