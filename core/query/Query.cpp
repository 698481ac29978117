#include "query/Query.h"

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "base/Utf8.h"
#include "index/VornFlag.h"
#include "query/QueryText.h"

namespace nuvra {

namespace {

struct KindWord {
    std::string_view word;
    nuvra::Kind code;
};
constexpr std::array<KindWord, 8> kindWords = {{
    {"folder", nuvra::Kind::folder},
    {"app", nuvra::Kind::app},
    {"doc", nuvra::Kind::document},
    {"image", nuvra::Kind::image},
    {"video", nuvra::Kind::video},
    {"audio", nuvra::Kind::audio},
    {"code", nuvra::Kind::code},
    {"archive", nuvra::Kind::archive},
}};

// 1 to 8 ASCII bytes packed big-endian, first byte most significant ("pdf" is 0x706466): the key the
// classifier gives an extension. The piece is already lower-cased. A NUL byte, which no file name can
// hold, is refused too: it would pack to the key of a shorter extension, or to 0, the key of no extension.
std::optional<uint64_t> packedExtension(std::string_view piece) {
    if (piece.empty() || piece.size() > 8) return std::nullopt;
    uint64_t key = 0;
    for (char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80) return std::nullopt;
        key = (key << 8) | byte;
    }
    return key;
}

Matcher nameMatcher(std::string needle, bool caseSensitive = false) {
    return Matcher{Matcher::Name{std::move(needle), caseSensitive}};
}

bool isWhiteSpaceCluster(std::u16string_view cluster) {
    UChar32 first;
    U16_GET(cluster.data(), 0, 0, static_cast<int32_t>(cluster.size()), first);
    return QueryText::isWhiteSpace(static_cast<char32_t>(first));
}

// A pasted path with spaces ("/home/me/My Files/report.pdf") stays one path term, unless the text looks
// like a deliberate query: quotes, alternatives, or a word beginning with "!".
bool isWholeTextTerm(std::string_view s) {
    if (s.find('/') == std::string_view::npos || s.find(' ') == std::string_view::npos) return false;
    if (s.find('"') != std::string_view::npos || s.find('|') != std::string_view::npos) return false;
    const std::u16string text = QueryText::toUtf16(s);
    bool atPieceStart = true;
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        UChar32 c;
        U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        if (QueryText::isWhiteSpace(static_cast<char32_t>(c))) {
            atPieceStart = true;
            continue;
        }
        if (atPieceStart && c == '!') return false;
        atPieceStart = false;
    }
    return true;
}

// Walks the text one user-perceived character at a time and collects clauses.
class Tokenizer {
public:
    Tokenizer(Date now, std::string_view home, const CalendarContext& calendar, std::vector<Clause>& clauses)
        : now_(now), home_(home), calendar_(calendar), clauses_(clauses) {}

    void run(std::u16string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()),
                                           static_cast<int32_t>(text.size()), &status);
        if (U_FAILURE(status)) {
            // Without break data every code unit stands alone; no input is lost.
            for (size_t i = 0; i < text.size(); ++i) take(text.substr(i, 1));
        } else {
            int32_t start = ubrk_first(breaks);
            for (int32_t end = ubrk_next(breaks); end != UBRK_DONE; start = end, end = ubrk_next(breaks))
                take(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
            ubrk_close(breaks);
        }
        flushToken();
        flushClause();
    }

private:
    void take(std::u16string_view cluster) {
        if (cluster == u"\"") {
            quoted_ = !quoted_;
        } else if (quoted_) {
            append(cluster);
        } else if (cluster == u"|") {
            flushToken();
        } else if (isWhiteSpaceCluster(cluster)) {
            flushToken();
            flushClause();
        } else {
            append(cluster);
        }
    }

    void append(std::u16string_view cluster) {
        if (token_.empty()) startsWithBang_ = cluster == u"!";
        token_.append(cluster);
    }

    void flushToken() {
        if (token_.empty()) return;
        std::u16string_view rest = token_;
        bool negated = false;
        // Only a "!" that is a character of its own negates; "!!x" searches for "!x".
        if (startsWithBang_) {
            negated = true;
            rest.remove_prefix(1);
        }
        if (!rest.empty() && pending_.size() > Query::maxAlternatives) {
            // Refused already: the rest of a pasted list of thousands is not even parsed.
            overLimit_ = true;
        } else if (!rest.empty()) {
            Atom atom{negated, Query::parseMatcher(QueryText::toUtf8(rest), now_, home_, calendar_)};
            // Kept alternatives are few, so a linear look for a repeat stays cheap.
            if (std::find(pending_.begin(), pending_.end(), atom) == pending_.end())
                pending_.push_back(std::move(atom));
        }
        token_.clear();
        startsWithBang_ = false;
    }

    // A single plain "file:x" or "folder:x" becomes a type clause plus a name clause, so that the name
    // can drive the search.
    void flushClause() {
        if (pending_.empty()) return;
        if (pending_.size() == 1 && !pending_[0].negated) {
            const Matcher& only = pending_[0].matcher;
            if (const auto* file = only.get<Matcher::FileName>()) {
                clauses_.push_back(Clause{{Atom{false, Matcher{Matcher::FilesOnly{}}}}});
                clauses_.push_back(Clause{{Atom{false, nameMatcher(file->bytes)}}});
                pending_.clear();
                return;
            }
            if (const auto* folder = only.get<Matcher::FolderName>()) {
                clauses_.push_back(Clause{{Atom{false, Matcher{Matcher::FoldersOnly{}}}}});
                clauses_.push_back(Clause{{Atom{false, nameMatcher(folder->bytes)}}});
                pending_.clear();
                return;
            }
        }
        if (pending_.size() > Query::maxAlternatives) overLimit_ = true;
        clauses_.push_back(Clause{std::move(pending_)});
        pending_.clear();
    }

public:
    bool overLimit() const { return overLimit_; }

private:
    Date now_;
    std::string_view home_;
    const CalendarContext& calendar_;
    std::vector<Clause>& clauses_;
    std::u16string token_;
    std::vector<Atom> pending_;
    bool quoted_ = false;
    bool startsWithBang_ = false;  // the token's first character is a "!" of its own
    bool overLimit_ = false;       // a clause holds more distinct alternatives than a query may
};

}  // namespace

bool Query::isTimeDependent() const {
    for (const Clause& clause : clauses)
        for (const Atom& atom : clause.alternatives)
            if (atom.matcher.is<Matcher::Modified>()) return true;
    return false;
}

Query Query::parse(std::string_view text, Date now, std::string_view home, const CalendarContext& calendar) {
    Query query;
    // The field only ever holds Unicode text; bytes that are not UTF-8 are read as U+FFFD before anything
    // looks at them, so that paste clean-up and composition see the same text.
    if (!QueryText::isWellFormedUtf8(text)) {
        const std::string repaired = repairUtf8(text);
        query.raw = QueryText::composed(normalizePaste(repaired));
    } else {
        query.raw = QueryText::composed(normalizePaste(text));
    }
    if (isWholeTextTerm(query.raw)) {
        query.clauses.push_back(Clause{{Atom{false, parseMatcher(query.raw, now, home, calendar)}}});
        return query;
    }
    Tokenizer tokenizer(now, home, calendar, query.clauses);
    tokenizer.run(QueryText::toUtf16(query.raw));
    if (tokenizer.overLimit())
        query.refusal =
            "more than " + std::to_string(maxAlternatives) + " different alternatives (words joined by |) in one term";
    return query;
}

Matcher Query::parseMatcher(std::string_view token, Date now, std::string_view home, const CalendarContext& calendar) {
    std::string lower = QueryText::lowerCased(token);
    const size_t colon = token.find(':');
    if (colon == std::string_view::npos) {
        if (lower.find_first_of("*?") != std::string::npos) {
            const bool onPath = lower.find('/') != std::string::npos;
            return Matcher{Matcher::Glob{std::move(lower), onPath}};
        }
        if (lower.find('/') != std::string::npos || lower.starts_with('~'))
            return Matcher{Matcher::Path{pathComponents(lower, home)}};
        return nameMatcher(std::move(lower));
    }

    const std::string prefix = QueryText::lowerCased(token.substr(0, colon));
    const std::string_view value = token.substr(colon + 1);

    if (prefix == "ext") {
        std::vector<uint64_t> keys;
        for (size_t begin = 0; begin <= value.size();) {
            const size_t end = std::min(value.find(';', begin), value.size());
            if (end > begin)
                if (const auto key = packedExtension(QueryText::lowerCased(value.substr(begin, end - begin))))
                    keys.push_back(*key);
            begin = end + 1;
        }
        if (keys.empty()) return nameMatcher(std::move(lower));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return Matcher{Matcher::Ext{std::move(keys)}};
    }
    if (prefix == "kind") {
        const std::string word = QueryText::lowerCased(value);
        for (const KindWord& entry : kindWords)
            if (entry.word == word) return Matcher{Matcher::Kind{static_cast<uint8_t>(entry.code)}};
        return nameMatcher(std::move(lower));
    }
    if (prefix == "file") {
        if (value.empty()) return Matcher{Matcher::FilesOnly{}};
        return Matcher{Matcher::FileName{QueryText::lowerCased(value)}};
    }
    if (prefix == "folder") {
        if (value.empty()) return Matcher{Matcher::FoldersOnly{}};
        return Matcher{Matcher::FolderName{QueryText::lowerCased(value)}};
    }
    if (prefix == "size") {
        if (const auto range = DateSize::parseSize(value)) return Matcher{Matcher::Size{*range}};
        return nameMatcher(std::move(lower));
    }
    if (prefix == "dm") {
        if (const auto range = DateSize::parseDate(value, now, calendar)) return Matcher{Matcher::Modified{*range}};
        return nameMatcher(std::move(lower));
    }
    if (prefix == "path") return Matcher{Matcher::Path{pathComponents(QueryText::lowerCased(value), home)}};
    if (prefix == "case") return nameMatcher(std::string(value), /*caseSensitive=*/true);
    if (prefix == "regex") {
        if (auto expression = QueryRegex::compile(value)) {
            const bool onPath = value.find('/') != std::string_view::npos;
            return Matcher{Matcher::Regex{std::move(expression), onPath}};
        }
        return nameMatcher(std::move(lower));
    }
    return nameMatcher(std::move(lower));
}

std::vector<std::string> Query::pathComponents(std::string_view text, std::string_view home) {
    std::string expanded;
    if (text.starts_with('~')) {
        expanded = QueryText::lowerCased(home);
        expanded.append(text.substr(1));
    } else {
        expanded = std::string(text);
    }
    std::vector<std::string> components;
    for (size_t begin = 0;;) {
        const size_t slash = expanded.find('/', begin);
        if (slash == std::string::npos) {
            components.push_back(expanded.substr(begin));
            break;
        }
        components.push_back(expanded.substr(begin, slash - begin));
        begin = slash + 1;
    }
    return components;
}

}  // namespace nuvra
