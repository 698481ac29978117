/*
 * Derives search keys by taking a name to UTF-16, where ICU composes and lower-cases it, and back
 * to UTF-8. compute offers the composed text to Pinyin first and lower-cases it only when no
 * covered ideograph is found. Each helper sizes its output, lets ICU fill it and trims it to the
 * reported length, or to empty on failure. compute works in member buffers, so one object must not
 * serve two threads at once; the static functions use locals.
 */
#include "index/AltNames.h"

#include <unicode/normalizer2.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "base/Utf8.h"
#include "index/Pinyin.h"

namespace nuvra {

namespace {

void toUtf16(std::string_view bytes, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // A UTF-8 byte yields at most one UTF-16 unit; the extra unit leaves room for ICU's
    // terminator.
    out.resize(bytes.size() + 1);
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
}

void toUtf8(const std::u16string& text, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // One unit needs at most three bytes; a surrogate pair takes four for its two units.
    out.resize(text.size() * 3 + 1);
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
}

void composeUtf16(const std::u16string& text, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    // Composition never grows a string by more than a small factor; retry once with the exact size.
    out.resize(text.size() * 2 + 8);
    int32_t length = unorm2_normalize(nfc, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // ICU does nothing while status holds an error, so it is reset before the retry. The exact
        // size leaves no room for a terminator, which is only a warning that U_SUCCESS accepts.
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(length));
        length = unorm2_normalize(nfc, text.data(), static_cast<int32_t>(text.size()), out.data(), length, &status);
    }
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
}

void lowerUtf16(const std::u16string& text, std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    // Lower-casing can lengthen text: U+0130 becomes two units, so nine of them need 18, exceed
    // the 17 given here and take the retry.
    out.resize(text.size() + 8);
    int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                  static_cast<int32_t>(text.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<size_t>(length));
        length = u_strToLower(out.data(), length, text.data(), static_cast<int32_t>(text.size()), "", &status);
    }
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
}

bool equalsAsciiLowered(std::string_view lowered, std::string_view name) {
    if (lowered.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        if (c != lowered[i]) return false;
    }
    return true;
}

}  // namespace

int AltNames::compute(std::string_view name) {
    first_.clear();
    second_.clear();
    if (isAscii(name)) return 0;
    toUtf16(name, utf16_);
    composeUtf16(utf16_, composed_);
    toUtf8(composed_, composedUtf8_);
    if (Pinyin::shared().keys(composedUtf8_, first_, second_)) return 2;
    lowerUtf16(composed_, lowered_);
    toUtf8(lowered_, first_);
    // keys() filled both strings even though it returned false, so the second is emptied again.
    second_.clear();
    // The stored bytes are compared, so a decomposed "é" (three bytes) differs from its composed
    // form (two) and gets a key, while a composed "é.TXT" gets none.
    if (equalsAsciiLowered(first_, name)) {
        first_.clear();
        return 0;
    }
    return 1;
}

std::string AltNames::nfc(std::string_view name) {
    std::u16string utf16, composed;
    toUtf16(name, utf16);
    composeUtf16(utf16, composed);
    std::string out;
    toUtf8(composed, out);
    return out;
}

std::string AltNames::lowerNfc(std::string_view name) {
    std::u16string utf16, composed, lowered;
    toUtf16(name, utf16);
    composeUtf16(utf16, composed);
    lowerUtf16(composed, lowered);
    std::string out;
    toUtf8(lowered, out);
    return out;
}

}  // namespace nuvra
