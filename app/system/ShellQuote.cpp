/*
 * Turns bytes into text that can be pasted into a shell, leaving them alone when a first scan
 * finds no control character. Otherwise pastable() walks the input one UTF-8 sequence at a time,
 * escaping control characters, quotes, backslashes and ill-formed bytes, and copies the rest as it
 * is.
 */
#include "system/ShellQuote.h"

#include <cstdint>

namespace nuvra::app::ShellQuote {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it is ill-formed
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t sequenceLength(std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    // Some lead bytes narrow this range: E0 80 and F0 80 would be overlong, ED A0 a surrogate, and
    // F4 90 beyond U+10FFFF.
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut short is rejected before its missing bytes are
    // read.
    if (bytes.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// In UTF-8 these characters take two bytes, C2 80 to C2 9F, so C2 alone does not decide it.
bool isC1(std::string_view bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) == 0xC2 && at + 1 < bytes.size() &&
           static_cast<uint8_t>(bytes[at + 1]) >= 0x80 && static_cast<uint8_t>(bytes[at + 1]) <= 0x9F;
}

bool isC0OrDelete(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

void appendHex(std::string& out, uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Always two digits: bash reads up to two, so a hex digit after the escape stays a character.
    out += "\\x";
    // The high half goes first: 0x9B gives 9, then b.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

bool hasControlCharacters(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (isC0OrDelete(static_cast<uint8_t>(bytes[i])) || isC1(bytes, i)) return true;
    return false;
}

}  // namespace

std::string pastable(std::string_view bytes) {
    if (!hasControlCharacters(bytes)) return std::string(bytes);
    std::string out = "$'";
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        const size_t length = sequenceLength(bytes.substr(i));
        if (length == 0 || isC1(bytes, i)) {
            // An ill-formed byte is escaped alone and reading resumes at the next one, so FF 41
            // becomes \xff followed by A; a C1 character has both its bytes escaped.
            for (size_t end = i + (length == 0 ? 1 : length); i < end; ++i)
                appendHex(out, static_cast<uint8_t>(bytes[i]));
            continue;
        }
        switch (byte) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0x1B:
                out += "\\e";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                // Multi-byte sequences land here too, as their lead byte is C2 or above, and are
                // copied whole.
                if (isC0OrDelete(byte))
                    appendHex(out, byte);
                else
                    out.append(bytes.substr(i, length));
        }
        i += length;
    }
    out += '\'';
    return out;
}

}  // namespace nuvra::app::ShellQuote
