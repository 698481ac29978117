#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "index/PinyinReadings.h"

namespace nuvra {

// Toneless pinyin readings of the CJK Unified Ideographs block U+4E00-U+9FFF, and the full and
// initials search keys of a name. Chinese names are stored with these keys as alternate names, so a
// needle such as "wendang" or "wd" finds "文档". The readings are ICU's transliteration of each
// ideograph, computed when the program is built, so the table costs nothing at start-up and is
// immutable: any number of threads may read it.
class Pinyin {
public:
    static constexpr char32_t firstCodePoint = pinyin_readings::firstCodePoint;
    static constexpr char32_t lastCodePoint = pinyin_readings::lastCodePoint;
    static constexpr uint32_t codePointCount = pinyin_readings::codePointCount;

    // The process-wide table.
    static const Pinyin& shared();

    Pinyin(const Pinyin&) = delete;
    Pinyin& operator=(const Pinyin&) = delete;

    // Clears `full` and `initials` and fills them with the search keys of the UTF-8 `name`: ASCII
    // bytes folded to lower case, each covered ideograph replaced by its reading (full) or the first
    // letter of it (initials), every other sequence copied unchanged. Returns whether the name holds a
    // covered ideograph. A sequence truncated by the end of the name ends both keys. Callers keep the
    // two strings as scratch buffers: clearing keeps their capacity, so a warm buffer never allocates.
    bool keys(std::string_view name, std::string& full, std::string& initials) const;

    // Lower-case ASCII letters only; empty outside the covered block and for the few ideographs the
    // transliteration leaves unchanged.
    std::string_view reading(char32_t codePoint) const;

private:
    Pinyin() = default;
};

}  // namespace nuvra
