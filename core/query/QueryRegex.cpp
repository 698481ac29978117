#include "query/QueryRegex.h"

#include <unicode/uregex.h>

#include "query/QueryText.h"

namespace nuvra {

void QueryRegex::Close::operator()(URegularExpression* expression) const { uregex_close(expression); }

std::shared_ptr<const QueryRegex> QueryRegex::compile(std::string_view pattern) {
    // ICU rejects an empty pattern outright; a bare "regex:" is still being typed and searches names.
    if (pattern.empty()) return nullptr;
    const std::u16string source = QueryText::toUtf16(pattern);
    if (source.empty()) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    Instance compiled(uregex_open(reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()),
                                  /*flags=*/0, &where, &status));
    if (U_FAILURE(status) || !compiled) return nullptr;
    return std::shared_ptr<const QueryRegex>(new QueryRegex(std::string(pattern), std::move(compiled)));
}

bool QueryRegex::matchesEverything(std::string_view pattern) {
    // "^" without the multi-line flag matches at the start of any text, and ".*" matches the empty run
    // there, whatever follows: line breaks only stop "." from going further.
    if (pattern.starts_with('^')) pattern.remove_prefix(1);
    while (pattern.starts_with(".*")) {
        pattern.remove_prefix(2);
        if (pattern.starts_with('?') || pattern.starts_with('+')) pattern.remove_prefix(1);
    }
    return pattern.empty();
}

QueryRegex::Instance QueryRegex::clone() const {
    UErrorCode status = U_ZERO_ERROR;
    Instance copy(uregex_clone(compiled_.get(), &status));
    if (U_FAILURE(status)) return nullptr;
    return copy;
}

}  // namespace nuvra
