// Parses arbitrary bytes as a typed query and checks what every consumer of a parsed query relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "query/Query.h"
#include "query/QueryText.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkMatcher(const nuvra::Matcher& matcher) {
    using nuvra::Matcher;
    if (const auto* size = matcher.get<Matcher::Size>()) require(size->range.lower <= size->range.upper);
    if (const auto* modified = matcher.get<Matcher::Modified>())
        require(modified->range.lower <= modified->range.upper);
    if (const auto* regex = matcher.get<Matcher::Regex>()) {
        require(regex->expression != nullptr);
        require(regex->expression->clone() != nullptr);
    }
    if (const auto* ext = matcher.get<Matcher::Ext>()) {
        require(!ext->keys.empty());
        for (size_t i = 0; i < ext->keys.size(); ++i) {
            require(ext->keys[i] != 0);
            if (i) require(ext->keys[i - 1] < ext->keys[i]);
        }
    }
    if (const auto* kind = matcher.get<Matcher::Kind>()) require(kind->code >= 1 && kind->code <= 8);
    if (const auto* name = matcher.get<Matcher::Name>()) require(nuvra::QueryText::isWellFormedUtf8(name->needle));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Queries are typed into a one-line field; longer inputs only slow the search for faults down.
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nuvra::CalendarContext berlin{.timeZone = "Europe/Berlin", .locale = "de_DE"};
    const nuvra::Date now(std::chrono::duration<double>(1715778000.0));

    const nuvra::Query query = nuvra::Query::parse(text, now, "/Users/Me", berlin);
    require(nuvra::QueryText::isWellFormedUtf8(query.raw));
    require(query.isEmpty() == query.clauses.empty());
    bool overLimit = false;
    for (const nuvra::Clause& clause : query.clauses) {
        require(!clause.alternatives.empty());
        // Repeats collapse, and a clause holds at most one alternative beyond the limit (then refused).
        require(clause.alternatives.size() <= nuvra::Query::maxAlternatives + 1);
        overLimit = overLimit || clause.alternatives.size() > nuvra::Query::maxAlternatives;
        for (size_t a = 0; a < clause.alternatives.size(); ++a) {
            checkMatcher(clause.alternatives[a].matcher);
            for (size_t b = 0; b < a; ++b) require(!(clause.alternatives[a] == clause.alternatives[b]));
        }
    }
    require(query.refusal.empty() == !overLimit);
    // Parsing is pure: the same text gives the same query.
    require(nuvra::Query::parse(text, now, "/Users/Me", berlin) == query);

    // Tokens reach parseMatcher as UTF-8 from parse; "case:" keeps its value byte for byte.
    if (nuvra::QueryText::isWellFormedUtf8(text)) checkMatcher(nuvra::Query::parseMatcher(text, now, "~", berlin));
    return 0;
}
