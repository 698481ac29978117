#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/DateSize.h"
#include "query/Query.h"

namespace nuvra {

// The short confirmation shown after an action on a result.
// `indexProblem` carries its whole text, already in the interface's language.
enum class ToastKind : uint8_t { copiedPath, copiedName, trashed, indexProblem };

// Characters of a name to highlight, counted in UTF-16 code units of the name as the text widgets
// address them. The name's UTF-16 form is its UTF-8 decoded with every ill-formed sequence replaced by
// one U+FFFD per maximal invalid subpart.
struct HighlightRange {
    int64_t location = 0;
    int64_t length = 0;
    bool operator==(const HighlightRange&) const = default;
};

// The texts and highlight ranges the result list, the footer and the toasts show. Every function is
// pure and may be called from any thread; nothing here reads the process's locale.
namespace Presentation {

// Where the query's plain words and the literal runs of its globs occur in `name`, matched without
// regard to case (full Unicode case folding). Overlapping hits are united; ranges that only touch stay
// separate. Sorted by location. Negated atoms contribute nothing.
std::vector<HighlightRange> highlightRanges(std::string_view name, const Query& query);

// `path` with the home folder written as "~": "/home/me/Documents" gives "~/Documents" for home
// "/home/me". Paths outside home, and every path when home is empty, come back unchanged.
std::string abbreviate(std::string_view path, std::string_view home);

// A modification date as the result list shows it: "Today 09:05", "Yesterday 23:59", "Mar 4" within
// the current year, "2023/3/4" before it; in Chinese "今天 09:05", "昨天 23:59", "3月4日", "2023/3/4".
// Days and years are those of `calendar`'s time zone (empty: the process's); `now` decides which day
// is today. A date that is not finite gives the empty text.
std::string dateText(Date date, Date now, const CalendarContext& calendar, bool chinese);

// A byte count in the file style: "Zero KB", "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.35 GB"; in
// Chinese "零 KB", "1 字节", "999 字节", and the same figures and units from 1 KB on. Counts beyond the
// largest signed 64-bit number are shown as that number.
std::string sizeText(uint64_t bytes, bool chinese);

// Decimal digits grouped by "," every three digits: 1234567 gives "1,234,567".
std::string countText(int64_t count);

// A search time in milliseconds, without unit: one decimal below 10 ("3.4"), none from 10 on ("57").
std::string elapsedText(double milliseconds);

// The toast after an action on `value` (a path or a name, inserted verbatim): "Copied: /a/b".
std::string toastText(ToastKind kind, std::string_view value, bool chinese);

// `text` without trailing "/" characters while it is longer than one character: "/a//" gives "/a",
// "///" gives "/", "/" stays "/".
std::string trimmingTrailingSlash(std::string_view text);

}  // namespace Presentation
}  // namespace nuvra
