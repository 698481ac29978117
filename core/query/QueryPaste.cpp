// Clean-up of pasted paths before a query is parsed: what a file manager, a terminal or an editor puts
// on the clipboard becomes the plain path.
#include <optional>

#include "query/Query.h"
#include "query/QueryText.h"

namespace nuvra {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// URL percent-decoding; absent when a "%" is not followed by two hex digits or the bytes decoded are not
// UTF-8, so a malformed URL is left as it was pasted.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!QueryText::isWellFormedUtf8(out)) return std::nullopt;
    return out;
}

// The inside of 'text' or "text" when the quotes pair up: no unescaped quote inside and no dangling
// backslash at the end (a backslash escapes the character after it).
std::optional<std::string_view> unquoted(std::string_view text) {
    if (text.size() < 2) return std::nullopt;
    const char quote = text.front();
    if ((quote != '\'' && quote != '"') || text.back() != quote) return std::nullopt;
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\\') {
            if (i + 1 == inside.size()) return std::nullopt;
            ++i;
        } else if (inside[i] == quote) {
            return std::nullopt;
        }
    }
    return inside;
}

bool isShellEscaped(char c) {
    switch (c) {
        case ' ':
        case '(':
        case ')':
        case '\'':
        case '"':
        case '&':
        case ';':
        case '[':
        case ']':
            return true;
        default:
            return false;
    }
}

// "/src/main.c:12:5" and "/src/main.c:12" name "/src/main.c". Only a last component with a "." is taken
// for a file, so "/x/y:10" (which may be a real name) stays.
std::string_view withoutEditorLocation(std::string_view text) {
    std::string_view result = text;
    for (int group = 0; group < 2; ++group) {
        const size_t colon = result.rfind(':');
        if (colon == std::string_view::npos) break;
        const std::string_view digits = result.substr(colon + 1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) break;
        const std::string_view remaining = result.substr(0, colon);
        const size_t slash = remaining.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? remaining : remaining.substr(slash + 1);
        if (last.find('.') == std::string_view::npos) break;
        result = remaining;
    }
    return result;
}

}  // namespace

std::string Query::normalizePaste(std::string_view text) {
    const std::string_view trimmed = QueryText::trimmedWhiteSpace(text);
    if (trimmed.find('/') == std::string_view::npos && !trimmed.starts_with('~') && !trimmed.starts_with("file:"))
        return std::string(text);

    std::string t(trimmed);
    if (const auto inside = unquoted(t)) t = std::string(*inside);

    if (t.starts_with("file://")) {
        const size_t slash = t.find('/', 7);
        if (slash != std::string::npos)
            if (auto decoded = percentDecoded(std::string_view(t).substr(slash))) t = std::move(*decoded);
    }

    std::string unescaped;
    unescaped.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && isShellEscaped(t[i + 1])) continue;
        unescaped.push_back(t[i]);
    }

    return std::string(withoutEditorLocation(unescaped));
}

}  // namespace nuvra
