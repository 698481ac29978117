#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nuvra {

// A point in time as fractional seconds since 1970-01-01 UTC. Floating point so that the calendar's
// millisecond values, "now" with its sub-second part and the infinities all fit; a system_clock
// time point converts to it implicitly.
using Date = std::chrono::sys_time<std::chrono::duration<double>>;

// Closed range of byte counts, as the "size:" filter selects them.
struct SizeRange {
    uint64_t lower = 0;
    uint64_t upper = 0;
    bool operator==(const SizeRange&) const = default;
};

// Closed range of modification times in the index's own unit: whole seconds since 1970, 32 bits.
struct TimeRange {
    uint32_t lower = 0;
    uint32_t upper = 0;
    bool operator==(const TimeRange&) const = default;
};

// The calendar that date words and date parts are read in. Empty fields mean the process's current
// ones: ICU's default time zone (TZ or /etc/localtime) and default locale (LC_ALL, LC_MESSAGES, LANG).
// The locale decides the first weekday of "week"; the calendar is always the Gregorian one, so that
// "2024" means the same year for every user.
struct CalendarContext {
    std::string timeZone;  // an Olson id such as "Europe/Berlin"
    std::string locale;    // an ICU locale id such as "de_DE"
};

// The small expressions behind "size:" and "dm:". Every function is pure and never fails: text that is
// not a valid expression gives no value, and the query parser then searches names for the whole token.
namespace DateSize {

// "10mb", ">1.5gb", "<1kb", "1mb..2mb": decimal units, bounds inclusive.
std::optional<SizeRange> parseSize(std::string_view text);

// A non-negative number with an optional unit suffix ("gb", "mb", "kb", "b"), truncated toward zero.
std::optional<uint64_t> parseBytes(std::string_view text);

// "today", "yesterday", "week", "month", "year", "24h"/"3d"/"2w", "2024", "2024-05", "2024-05-17",
// "A..B", ">A", "<A", read in `calendar` relative to `now`.
std::optional<TimeRange> parseDate(std::string_view text, Date now, const CalendarContext& calendar = {});

// One calendar period "Y", "Y-M" or "Y-M-D" (year 1970 or later) as [start, end).
std::optional<std::pair<Date, Date>> datePart(std::string_view text, const CalendarContext& calendar = {});

// The closed range stamp(start) ... stamp(end); absent when start is after end.
std::optional<TimeRange> dateRange(Date start, Date end);

// Whole seconds since 1970, truncated toward zero and clamped to 0 ... 4,294,967,295.
uint32_t stamp(Date date);

// Whole seconds since 1970, truncated toward zero; absent when not finite or beyond 64 signed bits.
std::optional<int64_t> wholeSeconds(Date date);

}  // namespace DateSize
}  // namespace nuvra
