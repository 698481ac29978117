#pragma once

#include <cstdint>

namespace nuvra::pinyin_readings {

// The covered block, U+4E00-U+9FFF, and its readings as generated from ICU when the program is built
// (tools/make_pinyin_readings.cpp): letters[offsets[k] .. offsets[k + 1]) reads U+4E00 + k.
inline constexpr char32_t firstCodePoint = 0x4E00;
inline constexpr char32_t lastCodePoint = 0x9FFF;
inline constexpr uint32_t codePointCount = lastCodePoint - firstCodePoint + 1;

extern const uint32_t offsets[codePointCount + 1];
extern const char letters[];

}  // namespace nuvra::pinyin_readings
