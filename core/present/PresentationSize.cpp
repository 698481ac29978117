#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "present/Presentation.h"

// Byte counts in the file style of the macOS byte-count formatter (NSByteCountFormatter with its
// default options: file count style, all units allowed, adaptive, non-numeric zero allowed, no zero
// padding), which is what the same sizes read as in the Mac's file manager. Its rules, from the
// formatter's public documentation and its published test expectations:
//
// - The file style is decimal: 1 KB is 1,000 bytes, 1 MB 1,000,000 bytes, and so on up to EB.
// - 0 is "Zero KB"; 1 is "1 byte"; 2 to 999 are "N bytes".
// - Larger counts are shown in the largest unit that keeps the shown number below 1,000, with
//   0 fraction digits for KB, 1 for MB and 2 for GB and above ("adaptive"): 1,049 and 1,050 are both
//   "1 KB"; 12,345,678 is "12.3 MB"; 1,234,567,898 is "1.23 GB".
// - Trailing zeros of the fraction are dropped, and with them a bare decimal point: 1,000,000 is
//   "1 MB", 1,200,000,000 is "1.2 GB".
// - Rounding is to the nearest shown digit, ties to even (the number formatter's default): 1,500 is
//   "2 KB", 2,500 is "2 KB". The unit is chosen after rounding, so a count that would round up to
//   1,000 of a unit moves to the next one (999,499 is "999 KB", 999,500 and 999,999 are "1 MB"),
//   as Apple's newer byte-count format style states outright for its per-unit limits.
// - The shown number is therefore always below 1,000 and never needs a grouping separator.
// - Counts are signed 64-bit there; larger unsigned counts are shown as 9,223,372,036,854,775,807
//   bytes, "9.22 EB".
// - In Chinese the unit symbols stay (KB, MB, ...), and the words are the formatter's Chinese ones:
//   "零 KB", "1 字节", "999 字节"; Chinese has no plural.
//
// The arithmetic is exact integer arithmetic on the count, so no value is shown differently because
// a quotient such as 1.005 has no exact binary form.
namespace nuvra::Presentation {

namespace {

struct SizeUnit {
    const char* name;
    uint64_t bytes;  // 1,000 to the power of the unit's rank
    int fractionDigits;
};
constexpr SizeUnit sizeUnits[] = {
    {.name = "KB", .bytes = 1'000ULL, .fractionDigits = 0},
    {.name = "MB", .bytes = 1'000'000ULL, .fractionDigits = 1},
    {.name = "GB", .bytes = 1'000'000'000ULL, .fractionDigits = 2},
    {.name = "TB", .bytes = 1'000'000'000'000ULL, .fractionDigits = 2},
    {.name = "PB", .bytes = 1'000'000'000'000'000ULL, .fractionDigits = 2},
    {.name = "EB", .bytes = 1'000'000'000'000'000'000ULL, .fractionDigits = 2},
};

constexpr uint64_t pow10(int exponent) {
    uint64_t value = 1;
    while (exponent-- > 0) value *= 10;
    return value;
}

// `bytes` in units of `unit.bytes / 10^fractionDigits`, rounded to nearest with ties to even.
uint64_t scaledCount(uint64_t bytes, const SizeUnit& unit) {
    const uint64_t step = unit.bytes / pow10(unit.fractionDigits);
    const uint64_t quotient = bytes / step;
    const uint64_t remainder = bytes % step;
    const uint64_t half = step / 2;  // every step is even
    if (remainder > half || (remainder == half && quotient % 2 == 1)) return quotient + 1;
    return quotient;
}

}  // namespace

std::string sizeText(uint64_t bytes, bool chinese) {
    bytes = std::min<uint64_t>(bytes, std::numeric_limits<int64_t>::max());
    if (bytes == 0) return chinese ? "零 KB" : "Zero KB";
    if (bytes == 1) return chinese ? "1 字节" : "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + (chinese ? " 字节" : " bytes");

    // The largest signed 64-bit count is 9.22 EB, so the walk always stops at EB at the latest.
    size_t rank = 0;
    uint64_t scaled = scaledCount(bytes, sizeUnits[rank]);
    while (scaled >= 1000 * pow10(sizeUnits[rank].fractionDigits) && rank + 1 < std::size(sizeUnits)) {
        ++rank;
        scaled = scaledCount(bytes, sizeUnits[rank]);
    }
    const SizeUnit& unit = sizeUnits[rank];

    const uint64_t fractionScale = pow10(unit.fractionDigits);
    std::string text = std::to_string(scaled / fractionScale);
    uint64_t fraction = scaled % fractionScale;
    int digits = unit.fractionDigits;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    if (digits > 0) {
        std::string fractionText = std::to_string(fraction);
        text += '.';
        text.append(static_cast<size_t>(digits) - fractionText.size(), '0');
        text += fractionText;
    }
    text += ' ';
    text += unit.name;
    return text;
}

}  // namespace nuvra::Presentation
