/*
 * Turns size and date expressions into closed integer ranges, giving no value for text that fits
 * none of the accepted forms. Sizes go through a strict number parser and a decimal unit table.
 * Dates are tried in a fixed order: calendar words, relative spans, "A..B", ">A" and "<A", then a
 * single period. Calendar periods are computed as [start, end) with an ICU calendar opened for
 * each call, then closed by taking one second off the end and clamped to 32-bit stamps. No state
 * is kept between calls.
 */
#include "query/DateSize.h"

#include <unicode/ucal.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "query/QueryText.h"

namespace nuvra::DateSize {

namespace {

constexpr uint64_t maxUInt64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t maxUInt32 = std::numeric_limits<uint32_t>::max();
// 2^64 is exact as a double while 2^64 - 1 is not, so limits are tested as "less than 2^64" before
// a cast to 64 bits.
constexpr double twoPow64 = 18446744073709551616.0;
// A relative "dm:" span may reach back at most 100 years of 365 days.
constexpr int64_t maxRelativeSeconds = 3'153'600'000;

// Suffixes are lower case because the text is lower-cased before it is compared with them.
struct SizeUnit {
    std::string_view suffix;
    uint64_t multiplier;
};
// Order matters: "10gb" must be giga, not "10g" followed by the byte unit.
constexpr SizeUnit sizeUnits[] = {{"gb", 1'000'000'000}, {"mb", 1'000'000}, {"kb", 1'000}, {"b", 1}};

// A base-10 integer with an optional sign, nothing else; absent when it does not fit 64 bits.
std::optional<int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // With magnitude at most 922,337,203,685,477,580 here, the next step reaches at most
        // 9,223,372,036,854,775,809, which cannot wrap an unsigned 64-bit value. The check after
        // it then rejects anything above 2^63.
        if (magnitude > (uint64_t{1} << 63) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
        if (magnitude > (uint64_t{1} << 63)) return std::nullopt;
    }
    // 2^63 is valid only with a minus sign. It is returned as a constant because it does not fit a
    // signed 64-bit value that could then be negated.
    if (negative)
        return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude);
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

// Strict decimal floating point: no leading white space, the whole text consumed, locale-independent.
std::optional<double> parseNumber(std::string_view text) {
    // std::from_chars takes no leading plus, so one is dropped here. A second sign keeps it in
    // place, so that "+-5" is rejected instead of being read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, as in "1.5x", leave the end pointer short of the text's end. This test
    // can come before the range error because an out-of-range number is still consumed whole.
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Beyond the range of a double: a negative exponent underflows to zero, anything else is
        // infinite and rejected by the caller.
        const size_t exponent = text.find_first_of("eE");
        const bool underflow =
            exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        return underflow ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

Date fromMillis(double millis) { return Date(std::chrono::duration<double>(millis / 1000.0)); }

// One ICU Gregorian calendar in the requested zone and locale. Wall-clock times that a daylight-saving
// change skips resolve to the change itself and repeated ones to their first occurrence, so the start
// of a day is its first instant even where midnight does not exist or happens twice.
class LocalCalendar {
public:
    // An empty zone or locale is passed as null, which selects ICU's default. If opening fails the
    // pointer stays empty, so callers must check valid() before using any other method.
    explicit LocalCalendar(const CalendarContext& context) {
        std::u16string zone(context.timeZone.begin(), context.timeZone.end());
        UErrorCode status = U_ZERO_ERROR;
        calendar_.reset(ucal_open(zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.data()),
                                  static_cast<int32_t>(zone.size()),
                                  context.locale.empty() ? nullptr : context.locale.c_str(), UCAL_GREGORIAN, &status));
        if (U_FAILURE(status)) calendar_.reset();
        if (!calendar_) return;
        // Lenient mode is what lets startOfDay take day 0 or month 13 and roll it over.
        ucal_setAttribute(calendar_.get(), UCAL_LENIENT, 1);
        ucal_setAttribute(calendar_.get(), UCAL_REPEATED_WALL_TIME, UCAL_WALLTIME_FIRST);
        ucal_setAttribute(calendar_.get(), UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_NEXT_VALID);
    }

    bool valid() const { return calendar_ != nullptr; }

    struct Day {
        int64_t year;
        int64_t month;  // 1-12
        int64_t day;
        int32_t weekday;  // UCAL_SUNDAY ... UCAL_SATURDAY
    };

    // Moves the calendar to `date` and reads its fields. ICU calls do nothing once the status
    // holds an error, so a single check at the end covers them all.
    std::optional<Day> dayOf(Date date) {
        const double millis = date.time_since_epoch().count() * 1000.0;
        if (!std::isfinite(millis)) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        ucal_setMillis(calendar_.get(), millis, &status);
        Day day{};
        day.year = ucal_get(calendar_.get(), UCAL_EXTENDED_YEAR, &status);
        // ICU counts months from 0, while Day and startOfDay count from 1.
        day.month = ucal_get(calendar_.get(), UCAL_MONTH, &status) + 1;
        day.day = ucal_get(calendar_.get(), UCAL_DATE, &status);
        day.weekday = ucal_get(calendar_.get(), UCAL_DAY_OF_WEEK, &status);
        if (U_FAILURE(status)) return std::nullopt;
        return day;
    }

    // The first instant of the given day; month and day may lie outside their usual ranges and roll
    // over into the neighbouring months and years.
    std::optional<Date> startOfDay(int64_t year, int64_t month, int64_t day) {
        // Half the 32-bit range keeps the casts and the "month - 1" below from overflowing.
        constexpr int64_t fieldLimit = std::numeric_limits<int32_t>::max() / 2;
        if (year < -fieldLimit || year > fieldLimit || month < -fieldLimit || month > fieldLimit || day < -fieldLimit ||
            day > fieldLimit)
            return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // Clearing removes the time of day left by an earlier dayOf, so the three fields set next
        // resolve to the start of the day.
        ucal_clear(calendar_.get());
        ucal_set(calendar_.get(), UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
        ucal_set(calendar_.get(), UCAL_MONTH, static_cast<int32_t>(month - 1));
        ucal_set(calendar_.get(), UCAL_DATE, static_cast<int32_t>(day));
        const double millis = ucal_getMillis(calendar_.get(), &status);
        if (U_FAILURE(status) || !std::isfinite(millis)) return std::nullopt;
        return fromMillis(millis);
    }

    // Uses the same numbering as Day::weekday, so the two can be subtracted.
    int32_t firstWeekday() const { return ucal_getAttribute(calendar_.get(), UCAL_FIRST_DAY_OF_WEEK); }

private:
    struct Close {
        void operator()(UCalendar* calendar) const { ucal_close(calendar); }
    };
    std::unique_ptr<UCalendar, Close> calendar_;
};

// Turns [start, end) into a closed range by taking one second off the end: 86,400 and 172,800
// become 86,400 to 172,799. A missing bound gives no range, so results of startOfDay can be passed
// in unchecked.
std::optional<TimeRange> periodRange(const std::optional<Date>& start, const std::optional<Date>& end) {
    if (!start || !end) return std::nullopt;
    return dateRange(*start, *end - std::chrono::duration<double>(1.0));
}

// "today", "yesterday", "week", "month" and "year": the calendar period around `now`.
std::optional<TimeRange> calendarWord(std::string_view word, Date now, const CalendarContext& context) {
    // The caller must pass one of the five words, since anything not matched below is treated as
    // "year". Both bounds come from the calendar, not from adding 86,400 seconds, so days of 23 or
    // 25 hours are covered exactly.
    LocalCalendar calendar(context);
    if (!calendar.valid()) return std::nullopt;
    const auto day = calendar.dayOf(now);
    if (!day) return std::nullopt;
    if (word == "today")
        return periodRange(calendar.startOfDay(day->year, day->month, day->day),
                           calendar.startOfDay(day->year, day->month, day->day + 1));
    if (word == "yesterday")
        return periodRange(calendar.startOfDay(day->year, day->month, day->day - 1),
                           calendar.startOfDay(day->year, day->month, day->day));
    if (word == "week") {
        // Days since the week began. With Monday (2) first, Wednesday (4) gives 2 and Sunday (1)
        // gives (1 - 2 + 7) % 7 = 6. Subtracting this may give a day of 0 or less, which rolls
        // into the previous month.
        const int64_t back = (day->weekday - calendar.firstWeekday() + 7) % 7;
        return periodRange(calendar.startOfDay(day->year, day->month, day->day - back),
                           calendar.startOfDay(day->year, day->month, day->day - back + 7));
    }
    if (word == "month")
        return periodRange(calendar.startOfDay(day->year, day->month, 1),
                           calendar.startOfDay(day->year, day->month + 1, 1));
    return periodRange(calendar.startOfDay(day->year, 1, 1), calendar.startOfDay(day->year + 1, 1, 1));
}

// "24h", "3d", "2w": fixed lengths of time back from now, not calendar days. Absent when the text is
// not of that form; `tooLong` is set when it is but reaches back too far.
std::optional<TimeRange> relativeSpan(std::string_view text, Date now, bool& tooLong) {
    tooLong = false;
    if (text.size() < 2) return std::nullopt;
    int64_t unitSeconds = 0;
    switch (text.back()) {
        case 'h':
            unitSeconds = 3'600;
            break;
        case 'd':
            unitSeconds = 86'400;
            break;
        case 'w':
            unitSeconds = 604'800;
            break;
        default:
            return std::nullopt;
    }
    const auto count = parseInteger(text.substr(0, text.size() - 1));
    if (!count || *count < 0) return std::nullopt;
    // Dividing the limit, not multiplying the count, avoids overflow for huge counts. The largest
    // accepted spans are 876,000h, 36,500d and 5,214w.
    if (*count > maxRelativeSeconds / unitSeconds) {
        tooLong = true;
        return std::nullopt;
    }
    const double seconds = static_cast<double>(*count * unitSeconds);
    return dateRange(now - std::chrono::duration<double>(seconds), now);
}

}  // namespace

// The suffix is cut off first and the rest must be a complete number: "1.5kb" is 1.5 times 1,000,
// so 1,500. A suffix alone, or a space before it, gives no value.
std::optional<uint64_t> parseBytes(std::string_view text) {
    const std::string lower = QueryText::lowerCased(text);
    std::string_view rest = lower;
    uint64_t multiplier = 1;
    for (const SizeUnit& unit : sizeUnits) {
        if (rest.ends_with(unit.suffix)) {
            rest.remove_suffix(unit.suffix.size());
            multiplier = unit.multiplier;
            break;
        }
    }
    const auto number = parseNumber(rest);
    // The number parser can return infinity or NaN, and neither may reach the cast below.
    if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
    const double product = *number * static_cast<double>(multiplier);
    if (!(product < twoPow64)) return std::nullopt;
    return static_cast<uint64_t>(product);
}

// Tries ">", "<", "A..B" and then an exact size. ">1kb" gives 1,001 up to the maximum, "<1kb"
// gives 0 to 999 and "1kb" gives 1,000 to 1,000.
std::optional<SizeRange> parseSize(std::string_view text) {
    if (text.starts_with('>')) {
        // The maximum is excluded because adding 1 would wrap to 0.
        if (const auto bytes = parseBytes(text.substr(1)); bytes && *bytes != maxUInt64)
            return SizeRange{*bytes + 1, maxUInt64};
    }
    if (text.starts_with('<')) {
        // Nothing is smaller than 0 bytes, so "<0" gives no range and the subtraction cannot wrap.
        if (const auto bytes = parseBytes(text.substr(1)); bytes && *bytes > 0) return SizeRange{0, *bytes - 1};
    }
    if (const size_t dots = text.find(".."); dots != std::string_view::npos) {
        const auto lower = parseBytes(text.substr(0, dots));
        const auto upper = parseBytes(text.substr(dots + 2));
        if (lower && upper) {
            // Reversed bounds are refused, not swapped.
            if (*upper < *lower) return std::nullopt;
            return SizeRange{*lower, *upper};
        }
    }
    if (const auto bytes = parseBytes(text)) return SizeRange{*bytes, *bytes};
    return std::nullopt;
}

std::optional<std::pair<Date, Date>> datePart(std::string_view text, const CalendarContext& context) {
    // Month and day default to 1, so "2024" starts on 1 January.
    int64_t numbers[3] = {0, 1, 1};
    size_t pieces = 0;
    size_t begin = 0;
    while (true) {
        const size_t dash = text.find('-', begin);
        const std::string_view piece = text.substr(begin, dash == std::string_view::npos ? dash : dash - begin);
        // The count is tested before anything is stored, so a fourth piece cannot write past the
        // array. Refusing empty pieces rejects "2024-" and a leading dash.
        if (pieces == 3 || piece.empty()) return std::nullopt;
        const auto number = parseInteger(piece);
        if (!number) return std::nullopt;
        numbers[pieces++] = *number;
        if (dash == std::string_view::npos) break;
        begin = dash + 1;
    }
    const auto [year, month, day] = numbers;
    if (year < 1970) return std::nullopt;

    LocalCalendar calendar(context);
    if (!calendar.valid()) return std::nullopt;
    const auto start = calendar.startOfDay(year, month, day);
    if (!start) return std::nullopt;
    // The calendar rolls impossible dates over; reading the fields back rejects "2024-02-30" and "2024-13".
    const auto check = calendar.dayOf(*start);
    if (!check || check->year != year || check->month != month || check->day != day) return std::nullopt;
    // The end is the start of the next period: "2024-12" asks for month 13, which rolls over to
    // January 2025. Adding 1 cannot overflow, since startOfDay has already accepted these numbers
    // within its limits.
    const auto end = pieces == 1   ? calendar.startOfDay(year + 1, 1, 1)
                     : pieces == 2 ? calendar.startOfDay(year, month + 1, 1)
                                   : calendar.startOfDay(year, month, day + 1);
    if (!end) return std::nullopt;
    return std::pair{*start, *end};
}

std::optional<TimeRange> parseDate(std::string_view text, Date now, const CalendarContext& context) {
    const std::string lower = QueryText::lowerCased(text);
    std::string_view value = lower;
    if (value == "today" || value == "yesterday" || value == "week" || value == "month" || value == "year")
        return calendarWord(value, now, context);

    bool tooLong = false;
    // A plain date ends in a digit, so it is never taken for a span.
    if (const auto span = relativeSpan(value, now, tooLong)) return span;
    if (tooLong) return std::nullopt;

    if (const size_t dots = value.find(".."); dots != std::string_view::npos) {
        const auto first = datePart(value.substr(0, dots), context);
        const auto last = first ? datePart(value.substr(dots + 2), context) : std::nullopt;
        // Both ends are inclusive: "2024-01..2024-03" runs from the start of January to the last
        // second of March.
        if (first && last) return periodRange(first->first, last->second);
    }
    if (value.starts_with('>')) {
        if (const auto part = datePart(value.substr(1), context)) {
            // ">2024" begins where the period ends, at the start of 2025. A bound that does not
            // fit 32 bits gives no range, as no stamp could lie above it.
            const auto lowerBound = wholeSeconds(part->second);
            if (lowerBound && *lowerBound >= 0 && *lowerBound <= int64_t{maxUInt32})
                return TimeRange{static_cast<uint32_t>(*lowerBound), maxUInt32};
        }
    }
    if (value.starts_with('<')) {
        if (const auto part = datePart(value.substr(1), context)) {
            const auto start = wholeSeconds(part->first);
            // A start of 0 or less leaves no earlier stamp, so it gives no range. A start beyond
            // 32 bits is clamped instead, because every stamp lies before it.
            if (start && *start > 0) {
                const int64_t upperBound = *start - 1;
                return TimeRange{0, upperBound > int64_t{maxUInt32} ? maxUInt32 : static_cast<uint32_t>(upperBound)};
            }
        }
    }
    if (const auto part = datePart(value, context)) return periodRange(part->first, part->second);
    return std::nullopt;
}

std::optional<TimeRange> dateRange(Date start, Date end) {
    // Compared before clamping, since two reversed dates before 1970 would both become 0 and look
    // like a valid range.
    if (start > end) return std::nullopt;
    const uint32_t lower = stamp(start);
    const uint32_t upper = stamp(end);
    if (upper < lower) return std::nullopt;
    return TimeRange{lower, upper};
}

uint32_t stamp(Date date) {
    const double seconds = date.time_since_epoch().count();
    // Written as a negated test so that NaN becomes 0 along with negative times.
    if (!(seconds > 0)) return 0;
    if (seconds >= static_cast<double>(maxUInt32)) return maxUInt32;
    return static_cast<uint32_t>(seconds);
}

std::optional<int64_t> wholeSeconds(Date date) {
    const double seconds = std::trunc(date.time_since_epoch().count());
    if (!std::isfinite(seconds)) return std::nullopt;
    // Both limits are exact doubles. -2^63 fits the result type and 2^63 does not, hence the
    // different comparisons.
    if (seconds < -9223372036854775808.0 || seconds >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(seconds);
}

}  // namespace nuvra::DateSize
