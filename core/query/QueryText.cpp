/*
 * Converts, composes, lower-cases, checks and trims query text with ICU. Composition and
 * lower-casing return early for ASCII; other text goes to UTF-16, through one ICU call and back,
 * and those two conversions are what replace ill-formed input. The check and the trimming decode
 * the UTF-8 bytes in place instead. Nothing is kept between calls, and a failed conversion or
 * mapping yields an empty string, not an error.
 */
#include "query/QueryText.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "base/Utf8.h"

namespace nuvra::QueryText {

namespace {

// Runs an ICU "fill this buffer" call, growing the buffer once when it reports overflow.
template <typename Fill>
std::u16string fillUtf16(int32_t guess, Fill&& fill) {
    std::u16string out(static_cast<size_t>(guess > 0 ? guess : 1), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = fill(out.data(), static_cast<int32_t>(out.size()), &status);
    // On overflow ICU returns the full length needed, so one retry at that size is enough. The
    // status must be reset first, because ICU functions do nothing when handed a failure. An exact
    // fit leaves no room for a terminator, which is only a warning and passes U_FAILURE.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = fill(out.data(), static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

UChar* asUChar(char16_t* p) { return reinterpret_cast<UChar*>(p); }
const UChar* asUChar(const char16_t* p) { return reinterpret_cast<const UChar*>(p); }

std::string asciiLowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
    // Every UTF-8 sequence of n bytes, well-formed or replaced, becomes at most n UTF-16 units.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(asUChar(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    // The buffer was sized for the worst case: "é" is 2 bytes but 1 unit, so here it shrinks from
    // 2 to 1.
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    // Three bytes per unit suffice: a single unit needs at most 3, a surrogate pair 4 for its two
    // units, and an unpaired surrogate becomes U+FFFD, also 3.
    std::string out(utf16.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, asUChar(utf16.data()),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string composed(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    // Without the normalizer the text stays uncomposed, but the round trip still makes it
    // well-formed.
    if (U_FAILURE(status)) return toUtf8(toUtf16(utf8));
    std::u16string source = toUtf16(utf8);
    std::u16string result =
        fillUtf16(static_cast<int32_t>(source.size()) + 16, [&](char16_t* dest, int32_t capacity, UErrorCode* st) {
            return unorm2_normalize(nfc, asUChar(source.data()), static_cast<int32_t>(source.size()), asUChar(dest),
                                    capacity, st);
        });
    return toUtf8(result);
}

std::string lowerCased(std::string_view utf8) {
    if (isAscii(utf8)) return asciiLowerCased(utf8);
    std::u16string source = toUtf16(utf8);
    // Lower-casing can lengthen text: "İ" grows from 1 unit to 2. Seventeen of them need 34 units
    // against a first buffer of 33, so fillUtf16 runs the call again.
    std::u16string result =
        fillUtf16(static_cast<int32_t>(source.size()) + 16, [&](char16_t* dest, int32_t capacity, UErrorCode* st) {
            return u_strToLower(asUChar(dest), capacity, asUChar(source.data()), static_cast<int32_t>(source.size()),
                                "", st);
        });
    return toUtf8(result);
}

bool isWellFormedUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the sequence it reads and sets c negative when that sequence is
        // ill-formed.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

bool isWhiteSpace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)); }

// Each loop decodes with a copy of its offset and commits it only for white space, so both ends
// stay on code point boundaries. An ill-formed sequence stops the trimming and is kept. The result
// points into the caller's bytes.
std::string_view trimmedWhiteSpace(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t start = 0;
    int32_t end = static_cast<int32_t>(utf8.size());
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    // Bounded by the new start, so text that is all white space ends as an empty view.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace nuvra::QueryText
