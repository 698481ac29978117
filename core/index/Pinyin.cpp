#include "index/Pinyin.h"

namespace nuvra {

namespace {

char foldAscii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

}  // namespace

const Pinyin& Pinyin::shared() {
    static const Pinyin table;
    return table;
}

std::string_view Pinyin::reading(char32_t codePoint) const {
    if (codePoint < firstCodePoint || codePoint > lastCodePoint) return {};
    const uint32_t k = codePoint - firstCodePoint;
    const uint32_t* offsets = pinyin_readings::offsets;
    return {pinyin_readings::letters + offsets[k], offsets[k + 1] - offsets[k]};
}

bool Pinyin::keys(std::string_view name, std::string& full, std::string& initials) const {
    full.clear();
    initials.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    // A reading is at most six letters for a three-byte character, so twice the name always suffices
    // for `full`; warm scratch buffers already have it.
    full.reserve(2 * n);
    initials.reserve(n);

    bool covered = false;
    size_t i = 0;
    while (i < n) {
        unsigned char lead = s[i];
        if (lead < 0x80) {
            char c = foldAscii(lead);
            full.push_back(c);
            initials.push_back(c);
            ++i;
            continue;
        }
        size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length > n - i) break;
        // Continuation bytes are checked so that a malformed sequence is copied instead of being
        // read as an ideograph it does not encode.
        if (length == 3 && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
            char32_t cp = (char32_t(lead & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | char32_t(s[i + 2] & 0x3F);
            if (cp >= firstCodePoint && cp <= lastCodePoint) {
                covered = true;
                std::string_view r = reading(cp);
                full.append(r);
                if (!r.empty()) initials.push_back(r.front());
                i += 3;
                continue;
            }
        }
        full.append(name.data() + i, length);
        initials.append(name.data() + i, length);
        i += length;
    }
    return covered;
}

}  // namespace nuvra
