#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// Toneless pinyin readings of the CJK Unified Ideographs block U+4E00-U+9FFF, and the full and
// initials search keys of a name. Chinese names are stored with these keys as alternate names, so a
// needle such as "wendang" or "wd" finds "文档". Built once per process on first use and immutable
// afterwards, so any number of threads may read it.
class Pinyin {
public:
    static constexpr char32_t firstCodePoint = 0x4E00;
    static constexpr char32_t lastCodePoint = 0x9FFF;
    static constexpr uint32_t codePointCount = lastCodePoint - firstCodePoint + 1;

    // The process-wide table. The first call builds it (about 21,000 transliterations, a noticeable
    // fraction of a second), so the application warms it on a background thread at start-up.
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
    Pinyin();

    // offsets_[k] .. offsets_[k + 1] is the reading of U+4E00 + k inside bytes_.
    std::vector<uint32_t> offsets_;
    std::string bytes_;
};

}  // namespace nuvra
