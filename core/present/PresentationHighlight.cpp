#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string>
#include <vector>

#include "present/Presentation.h"
#include "query/QueryText.h"

namespace nuvra::Presentation {

namespace {

// Text after full Unicode case folding, which is what makes "STRASSE" find "Straße" and "ﬁ" find
// "fi". Folding works code point by code point (it has no context), so each folded unit remembers the
// UTF-16 range of the code point it came from; a hit is reported in those source units.
struct FoldedText {
    std::u16string units;
    std::vector<int32_t> sourceStart;
    std::vector<int32_t> sourceEnd;

    // A hit may start or end only where a source code point starts or ends: a term that matches half
    // of the expansion of one character ("s" in the "ss" of "ß") must not light up the whole
    // character, and a match never splits a surrogate pair.
    bool isBoundary(size_t position) const {
        return position == 0 || position == units.size() || sourceStart[position] != sourceStart[position - 1];
    }
};

void appendFolded(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x80) {
        out.push_back(codePoint >= 'A' && codePoint <= 'Z' ? static_cast<char16_t>(codePoint + ('a' - 'A'))
                                                           : static_cast<char16_t>(codePoint));
        return;
    }
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, codePoint);
    // Full case folding expands one code point to at most three, all in the BMP.
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || length > 8) {
        out.append(reinterpret_cast<const char16_t*>(source), static_cast<size_t>(sourceLength));
        return;
    }
    out.append(reinterpret_cast<const char16_t*>(folded), static_cast<size_t>(length));
}

FoldedText fold(std::u16string_view text, bool keepSource) {
    FoldedText folded;
    folded.units.reserve(text.size());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t start = index;
        UChar32 codePoint = 0;
        U16_NEXT(text.data(), index, length, codePoint);
        const size_t before = folded.units.size();
        appendFolded(static_cast<char32_t>(codePoint), folded.units);
        if (keepSource) {
            folded.sourceStart.insert(folded.sourceStart.end(), folded.units.size() - before, start);
            folded.sourceEnd.insert(folded.sourceEnd.end(), folded.units.size() - before, index);
        }
    }
    return folded;
}

// The pieces of a glob between its wildcards: "*rep?rt*.pdf" gives "rep", "rt" and ".pdf".
void appendGlobRuns(std::string_view pattern, std::vector<std::string_view>& terms) {
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t end = pattern.find_first_of("*?", start);
        if (end == std::string_view::npos) end = pattern.size();
        if (end > start) terms.push_back(pattern.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> highlightTerms(const Query& query) {
    std::vector<std::string_view> terms;
    for (const Clause& clause : query.clauses) {
        for (const Atom& atom : clause.alternatives) {
            if (atom.negated) continue;
            if (const auto* name = atom.matcher.get<Matcher::Name>()) {
                if (!name->needle.empty()) terms.push_back(name->needle);
            } else if (const auto* glob = atom.matcher.get<Matcher::Glob>()) {
                appendGlobRuns(glob->pattern, terms);
            }
        }
    }
    return terms;
}

}  // namespace

std::vector<HighlightRange> highlightRanges(std::string_view name, const Query& query) {
    const std::vector<std::string_view> terms = highlightTerms(query);
    if (terms.empty() || name.empty()) return {};

    const FoldedText folded = fold(QueryText::toUtf16(name), /*keepSource=*/true);
    std::vector<HighlightRange> hits;
    for (std::string_view term : terms) {
        // Invalid UTF-8 in a term becomes U+FFFD, as it does in the name.
        const std::u16string needle = fold(QueryText::toUtf16(term), /*keepSource=*/false).units;
        if (needle.empty()) continue;
        // Every occurrence, overlapping ones included: the next search starts one unit after a hit.
        for (size_t position = folded.units.find(needle); position != std::u16string::npos;
             position = folded.units.find(needle, position + 1)) {
            const size_t end = position + needle.size();
            if (!folded.isBoundary(position) || !folded.isBoundary(end)) continue;
            const int64_t location = folded.sourceStart[position];
            hits.push_back({.location = location, .length = folded.sourceEnd[end - 1] - location});
        }
    }

    std::sort(hits.begin(), hits.end(), [](const HighlightRange& a, const HighlightRange& b) {
        return a.location != b.location ? a.location < b.location : a.length < b.length;
    });
    std::vector<HighlightRange> merged;
    for (const HighlightRange& hit : hits) {
        if (!merged.empty() && hit.location < merged.back().location + merged.back().length) {
            HighlightRange& last = merged.back();
            last.length = std::max(last.location + last.length, hit.location + hit.length) - last.location;
        } else {
            merged.push_back(hit);
        }
    }
    return merged;
}

}  // namespace nuvra::Presentation
