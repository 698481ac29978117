#include "present/Presentation.h"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "base/Fatal.h"
#include "query/QueryText.h"

namespace nuvra::Presentation {

namespace {

// The few texts of the window's localization table that these helpers produce themselves; the keys and
// texts are the table's own, so a toast reads the same wherever it is built.
struct LocalizedText {
    std::string_view key;
    std::string_view chinese;
    std::string_view english;
};
constexpr LocalizedText localizedTexts[] = {
    {.key = "date.today", .chinese = "今天 %@", .english = "Today %@"},
    {.key = "date.yesterday", .chinese = "昨天 %@", .english = "Yesterday %@"},
    {.key = "toast.copiedPath", .chinese = "已拷贝：%@", .english = "Copied: %@"},
    {.key = "toast.copiedName", .chinese = "已拷贝名称：%@", .english = "Copied name: %@"},
    {.key = "toast.trashed", .chinese = "已移到回收站：%@", .english = "Moved to Trash: %@"},
};

// The text of `key` with its one "%@" replaced by `argument`. The argument is inserted as it is, never
// read as a format, so a path containing "%@" or "%d" stays intact.
std::string localized(std::string_view key, bool chinese, std::string_view argument) {
    for (const LocalizedText& text : localizedTexts) {
        if (text.key != key) continue;
        const std::string_view format = chinese ? text.chinese : text.english;
        const size_t placeholder = format.find("%@");
        std::string out;
        out.reserve(format.size() + argument.size());
        out.append(format.substr(0, placeholder));
        out.append(argument);
        out.append(format.substr(placeholder + 2));
        return out;
    }
    fatal("Presentation: missing localization key");
}

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};
using CalendarPtr = std::unique_ptr<UCalendar, CalendarCloser>;
using FormatPtr = std::unique_ptr<UDateFormat, FormatCloser>;

const UChar* asUChar(const char16_t* text) { return reinterpret_cast<const UChar*>(text); }

struct CalendarDay {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool operator==(const CalendarDay&) const = default;
};

// A Gregorian calendar and the three date patterns of one time zone and language. Opening them costs
// far more than formatting one date, and the result list formats a date for every visible row, so each
// thread keeps the set it used last.
class DateStyle {
public:
    bool matches(std::u16string_view zone, bool chinese) const {
        return calendar_ && chinese_ == chinese && zone_ == zone;
    }

    bool open(std::u16string zone, bool chinese) {
        calendar_.reset();
        zone_ = std::move(zone);
        chinese_ = chinese;
        const char* locale = chinese ? "zh_CN" : "en_US_POSIX";
        UErrorCode status = U_ZERO_ERROR;
        CalendarPtr calendar(
            ucal_open(asUChar(zone_.data()), static_cast<int32_t>(zone_.size()), locale, UCAL_GREGORIAN, &status));
        if (U_FAILURE(status) || !calendar) return false;
        time_ = openFormat(u"HH:mm", locale, zone_, calendar.get());
        dayInYear_ = openFormat(chinese ? u"M月d日" : u"MMM d", locale, zone_, calendar.get());
        fullDate_ = openFormat(u"yyyy/M/d", locale, zone_, calendar.get());
        if (!time_ || !dayInYear_ || !fullDate_) return false;
        calendar_ = std::move(calendar);
        return true;
    }

    std::optional<CalendarDay> dayOf(double millis, int32_t dayOffset = 0) {
        UErrorCode status = U_ZERO_ERROR;
        ucal_setMillis(calendar_.get(), millis, &status);
        if (dayOffset != 0) ucal_add(calendar_.get(), UCAL_DATE, dayOffset, &status);
        CalendarDay day;
        day.year = ucal_get(calendar_.get(), UCAL_EXTENDED_YEAR, &status);
        day.month = ucal_get(calendar_.get(), UCAL_MONTH, &status);
        day.day = ucal_get(calendar_.get(), UCAL_DATE, &status);
        if (U_FAILURE(status)) return std::nullopt;
        return day;
    }

    std::string time(double millis) const { return format(time_.get(), millis); }
    std::string dayInYear(double millis) const { return format(dayInYear_.get(), millis); }
    std::string fullDate(double millis) const { return format(fullDate_.get(), millis); }

private:
    static FormatPtr openFormat(std::u16string_view pattern, const char* locale, std::u16string_view zone,
                                const UCalendar* calendar) {
        UErrorCode status = U_ZERO_ERROR;
        FormatPtr format(udat_open(UDAT_PATTERN, UDAT_PATTERN, locale, asUChar(zone.data()),
                                   static_cast<int32_t>(zone.size()), asUChar(pattern.data()),
                                   static_cast<int32_t>(pattern.size()), &status));
        if (U_FAILURE(status) || !format) return nullptr;
        // The formatter takes its own copy of the calendar, and with it the zone.
        udat_setCalendar(format.get(), calendar);
        return format;
    }

    static std::string format(const UDateFormat* format, double millis) {
        UChar buffer[64];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = udat_format(format, millis, buffer, 64, nullptr, &status);
        if (U_FAILURE(status) || length > 64) return {};
        return QueryText::toUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
    }

    std::u16string zone_;
    bool chinese_ = false;
    CalendarPtr calendar_;
    FormatPtr time_;
    FormatPtr dayInYear_;
    FormatPtr fullDate_;
};

// The Olson id of the requested zone, or of ICU's default zone when none is named, so that the cached
// formatters notice a change of the default.
std::u16string zoneId(const CalendarContext& calendar) {
    if (!calendar.timeZone.empty()) return QueryText::toUtf16(calendar.timeZone);
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucal_getDefaultTimeZone(buffer, 128, &status);
    if (U_FAILURE(status) || length > 128) return u"Etc/UTC";
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length));
}

}  // namespace

std::string dateText(Date date, Date now, const CalendarContext& calendar, bool chinese) {
    const double millis = date.time_since_epoch().count() * 1000.0;
    const double nowMillis = now.time_since_epoch().count() * 1000.0;
    if (!std::isfinite(millis) || !std::isfinite(nowMillis)) return {};

    thread_local DateStyle style;
    std::u16string zone = zoneId(calendar);
    if (!style.matches(zone, chinese) && !style.open(std::move(zone), chinese)) return {};

    const std::optional<CalendarDay> day = style.dayOf(millis);
    const std::optional<CalendarDay> today = style.dayOf(nowMillis);
    const std::optional<CalendarDay> yesterday = style.dayOf(nowMillis, -1);
    if (!day || !today || !yesterday) return {};
    if (*day == *today) return localized("date.today", chinese, style.time(millis));
    if (*day == *yesterday) return localized("date.yesterday", chinese, style.time(millis));
    if (day->year == today->year) return style.dayInYear(millis);
    return style.fullDate(millis);
}

std::string countText(int64_t count) {
    // The magnitude as unsigned, so the most negative count has one too.
    uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    char digits[20];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    std::string out;
    out.reserve(static_cast<size_t>(length + length / 3 + 1));
    if (count < 0) out.push_back('-');
    for (int i = length - 1; i >= 0; --i) {
        out.push_back(digits[i]);
        if (i > 0 && i % 3 == 0) out.push_back(',');
    }
    return out;
}

std::string elapsedText(double milliseconds) {
    // to_chars rather than printf: the C locale of a GUI process may use a decimal comma.
    char buffer[400];
    const int precision = milliseconds < 10 ? 1 : 0;
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return {};
    return std::string(buffer, result.ptr);
}

std::string toastText(ToastKind kind, std::string_view value, bool chinese) {
    switch (kind) {
        case ToastKind::copiedPath:
            return localized("toast.copiedPath", chinese, value);
        case ToastKind::copiedName:
            return localized("toast.copiedName", chinese, value);
        case ToastKind::trashed:
            return localized("toast.trashed", chinese, value);
        case ToastKind::indexProblem:
            return std::string(value);
    }
    fatal("Presentation: unknown toast kind");
}

std::string trimmingTrailingSlash(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

namespace {

std::string tilde(std::string_view rest) {
    std::string out;
    out.reserve(rest.size() + 1);
    out.push_back('~');
    out.append(rest);
    return out;
}

}  // namespace

std::string abbreviate(std::string_view path, std::string_view home) {
    // An unknown home would otherwise turn every absolute path into "~/...".
    if (home.empty()) return std::string(path);
    const std::string base = trimmingTrailingSlash(home);
    if (path == base) return "~";
    if (base == "/") return path.starts_with('/') ? tilde(path) : std::string(path);
    if (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/')
        return tilde(path.substr(base.size()));
    return std::string(path);
}

}  // namespace nuvra::Presentation
