#include "Pinyin.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdio>
#include <memory>

#include "Fatal.h"

namespace nuvra {

namespace {

// "Latin-ASCII" removes the tone marks and turns "ü" into "u", the way the readings are typed.
constexpr const char* transformId = "Han-Latin; Latin-ASCII";

char foldAscii(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

}  // namespace

const Pinyin& Pinyin::shared() {
    // Never destroyed: searches on other threads may still read it while the process exits.
    static const Pinyin* const table = new Pinyin();
    return *table;
}

Pinyin::Pinyin() {
    offsets_.reserve(codePointCount + 1);
    offsets_.push_back(0);
    // About three letters per reading; one reservation avoids regrowing a 64 kB string.
    bytes_.reserve(codePointCount * 4);

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::Transliterator> transform(
        icu::Transliterator::createInstance(transformId, UTRANS_FORWARD, parseError, status));
    if (U_FAILURE(status) || !transform) {
        // Without ICU's transliteration data Chinese names are still found by their characters;
        // only the pinyin keys go missing, so this is reported and not fatal.
        std::fprintf(stderr, "Nuvra: pinyin transliteration unavailable (%s)\n", u_errorName(status));
        transform.reset();
    }

    // One code point per call: a joined text is no faster with ICU and its punctuation handling can
    // merge or split lines.
    icu::UnicodeString text;
    for (char32_t cp = firstCodePoint; cp <= lastCodePoint; ++cp) {
        if (transform) {
            text.setTo(static_cast<UChar32>(cp));
            transform->transliterate(text);
            for (int32_t i = 0; i < text.length(); ++i) {
                char16_t unit = text.charAt(i);
                if (unit >= 0x80) continue;
                char c = foldAscii(static_cast<unsigned char>(unit));
                if (c >= 'a' && c <= 'z') bytes_.push_back(c);
            }
        }
        if (bytes_.size() > UINT32_MAX) fatal("pinyin readings exceed 32-bit offsets");
        offsets_.push_back(static_cast<uint32_t>(bytes_.size()));
    }
    bytes_.shrink_to_fit();
}

std::string_view Pinyin::reading(char32_t codePoint) const {
    if (codePoint < firstCodePoint || codePoint > lastCodePoint) return {};
    uint32_t k = codePoint - firstCodePoint;
    return std::string_view(bytes_).substr(offsets_[k], offsets_[k + 1] - offsets_[k]);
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
