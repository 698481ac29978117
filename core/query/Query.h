#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/DateSize.h"
#include "query/QueryRegex.h"

namespace nuvra {

// One test of an entry. Needles, patterns and path components are lower-cased by the parser (full
// Unicode mapping of the whole string), except the needle of "case:", which is kept as typed; the
// matching kernels fold only ASCII A-Z of the entry's name. The alternatives are declared in this order,
// and `value.index()` follows it.
struct Matcher {
    // The entry's name contains the needle.
    struct Name {
        std::string needle;
        bool caseSensitive = false;
        bool operator==(const Name&) const = default;
    };
    // The entry's full path matches the components: the text split at "/", empty pieces kept.
    struct Path {
        std::vector<std::string> components;
        bool operator==(const Path&) const = default;
    };
    // Wildcard match of the whole name, or of the full path when `onPath`.
    struct Glob {
        std::string pattern;
        bool onPath = false;
        bool operator==(const Glob&) const = default;
    };
    // The expression finds a match in the name, or in the full path when `onPath`. Never null in a
    // parsed query; see QueryRegex for how threads share it.
    struct Regex {
        std::shared_ptr<const QueryRegex> expression;
        bool onPath = false;
        bool operator==(const Regex& other) const {
            return onPath == other.onPath &&
                   (expression == other.expression ||
                    (expression && other.expression && expression->pattern() == other.expression->pattern()));
        }
    };
    // The entry's extension key is one of `keys` (sorted ascending, no duplicates).
    struct Ext {
        std::vector<uint64_t> keys;
        bool operator==(const Ext&) const = default;
    };
    // The entry's kind code equals `code` (codes of `nuvra::Kind`).
    struct Kind {
        uint8_t code = 0;
        bool operator==(const Kind&) const = default;
    };
    // The entry is not a folder and its name contains the bytes.
    struct FileName {
        std::string bytes;
        bool operator==(const FileName&) const = default;
    };
    // The entry is a folder and its name contains the bytes.
    struct FolderName {
        std::string bytes;
        bool operator==(const FolderName&) const = default;
    };
    // The entry's size in bytes lies in the range.
    struct Size {
        SizeRange range;
        bool operator==(const Size&) const = default;
    };
    // The entry's modification time lies in the range. Computed from the "now" of parsing.
    struct Modified {
        TimeRange range;
        bool operator==(const Modified&) const = default;
    };
    struct FilesOnly {
        bool operator==(const FilesOnly&) const = default;
    };
    struct FoldersOnly {
        bool operator==(const FoldersOnly&) const = default;
    };

    using Value =
        std::variant<Name, Path, Glob, Regex, Ext, Kind, FileName, FolderName, Size, Modified, FilesOnly, FoldersOnly>;
    Value value;

    template <typename T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    bool operator==(const Matcher&) const = default;
};

// One possibly negated test.
struct Atom {
    bool negated = false;
    Matcher matcher;
    bool operator==(const Atom&) const = default;
};

// Alternatives, at least one of which must hold (OR). Never empty in a parsed query, and no two alike:
// a repeated alternative is dropped where it recurs.
struct Clause {
    std::vector<Atom> alternatives;
    bool operator==(const Clause&) const = default;
};

// What the user typed, as a conjunction of clauses. Parsing is pure and never fails: a filter that
// cannot be read becomes a name search for the whole term; a query too costly to run says so in
// `refusal`.
struct Query {
    // All must hold (AND); empty for the empty query.
    std::vector<Clause> clauses;
    // The text after paste clean-up and NFC; the result cache and the search window compare queries by it.
    std::string raw;
    // Why this query is not to be run, for the user to read; empty when it may be. A query is refused
    // when one of its clauses holds more than `maxAlternatives` distinct alternatives: every entry a
    // clause reaches is tested against each of them, and a search box needs no more than a few dozen.
    std::string refusal;

    static constexpr size_t maxAlternatives = 100;

    bool isEmpty() const { return clauses.empty(); }
    // True when a "dm:" term fixed its range from the time of parsing, so the query cannot be served
    // from a cache later.
    bool isTimeDependent() const;

    bool operator==(const Query&) const = default;

    // `text` is the field content, `now` the current time (read only by "dm:"), `home` the home folder
    // (read only by "~"); `calendar` selects the time zone and locale of "dm:" (default: the process's).
    static Query parse(std::string_view text, Date now, std::string_view home, const CalendarContext& calendar = {});

    // Cleans up pasted paths: surrounding quotes, file:// URLs, shell escapes, trailing ":line:column".
    // Text that does not look like a path comes back unchanged, not even trimmed.
    static std::string normalizePaste(std::string_view text);

    // One term (quotes and a leading "!" already removed) as a matcher. The ":" that separates a prefix
    // is the first one in the term.
    static Matcher parseMatcher(std::string_view token, Date now, std::string_view home,
                                const CalendarContext& calendar = {});

    // `text` split at every "/" (empty pieces kept), with a leading "~" replaced by `home` lower-cased.
    static std::vector<std::string> pathComponents(std::string_view text, std::string_view home);
};

}  // namespace nuvra
