#pragma once

#include <string>
#include <string_view>

// The Unicode operations the query parser needs, over UTF-8 strings, supplied by ICU. Ill-formed UTF-8
// in the input is replaced by U+FFFD, so every result is well-formed UTF-8.
namespace nuvra::QueryText {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// Canonical composition (NFC).
std::string composed(std::string_view utf8);

// Full Unicode lower-case mapping of the whole string in the root locale (no Turkish or Lithuanian
// special cases), so "İ" becomes "i̇" and the Kelvin sign becomes "k".
std::string lowerCased(std::string_view utf8);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isWellFormedUtf8(std::string_view bytes);

// True when the code point has the Unicode White_Space property.
bool isWhiteSpace(char32_t codePoint);

// `text` without leading and trailing White_Space code points.
std::string_view trimmedWhiteSpace(std::string_view utf8);

}  // namespace nuvra::QueryText
