#pragma once

#include <memory>
#include <string>
#include <string_view>

struct URegularExpression;

namespace nuvra {

// A regular expression of a "regex:" term, compiled once by the parser with ICU (no flags: case-sensitive,
// "." does not match line breaks).
//
// Threads: the compiled expression is immutable after `compile` and may be shared by any number of
// threads, but ICU keeps the match state (input text, position, callbacks) inside a URegularExpression,
// so no thread ever matches with the shared one. Each search thread calls `clone()` (uregex_clone, which
// copies only the reference to the compiled pattern and is safe to call concurrently) and uses its own
// copy for as long as it likes; the copy is closed when the returned pointer goes.
class QueryRegex {
public:
    struct Close {
        void operator()(URegularExpression* expression) const;
    };
    using Instance = std::unique_ptr<URegularExpression, Close>;

    // Null when the pattern is empty or does not compile.
    static std::shared_ptr<const QueryRegex> compile(std::string_view pattern);

    // The pattern as typed, UTF-8.
    const std::string& pattern() const { return pattern_; }

    // True when the expression finds a match in every text, so that no text needs to be matched: an
    // optional "^" followed by nothing or by ".*" (lazy and possessive forms too), as typing "^IMG" or
    // ".*\.pdf" passes through. Other expressions that match everything ("$", "a*") are matched.
    bool matchesEverything() const { return matchesEverything_; }
    static bool matchesEverything(std::string_view pattern);

    // A private matcher for the calling thread; null only when ICU cannot allocate one.
    Instance clone() const;

    QueryRegex(const QueryRegex&) = delete;
    QueryRegex& operator=(const QueryRegex&) = delete;

private:
    QueryRegex(std::string pattern, Instance compiled)
        : pattern_(std::move(pattern)),
          compiled_(std::move(compiled)),
          matchesEverything_(matchesEverything(pattern_)) {}

    std::string pattern_;
    Instance compiled_;  // never given text; only cloned
    bool matchesEverything_;
};

}  // namespace nuvra
