/*
 * Tests text for pure ASCII and replaces ill-formed UTF-8; repairUtf8 runs appendRepairedUtf8 on
 * an empty string and drops its flag.
 */
#include "base/Utf8.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace nuvra {

bool isAscii(std::string_view bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy allows any alignment, and the mask tests all eight top bits at once, so byte
        // order does not matter.
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

bool appendRepairedUtf8(std::string_view bytes, std::string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    bool repaired = false;
    out.reserve(out.size() + bytes.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT advances i and sets a negative c for an ill-formed sequence: 61 C3 62 becomes 61
        // EF BF BD 62.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
            repaired = true;
        } else {
            out.append(reinterpret_cast<const char*>(s + start), static_cast<size_t>(i - start));
        }
    }
    return repaired;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    appendRepairedUtf8(bytes, out);
    return out;
}

}  // namespace nuvra
