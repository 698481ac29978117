#pragma once

#include <string>
#include <string_view>

namespace nuvra::app {

// Text that a terminal takes as one word and nothing more. A file name may hold a newline or an escape
// sequence; pasted raw into a terminal without bracketed paste, the newline runs whatever follows it.
namespace ShellQuote {

// The bytes unchanged when they hold no control character (C0, DEL, or C1 from U+0080 to U+009F, which
// some terminals obey as well); otherwise in the $'...' quoting of bash, zsh and ksh, which reads back
// as exactly these bytes: control characters, \ and ' escaped, and bytes that are not UTF-8 written as
// \xHH so the quoted text is valid UTF-8 throughout.
std::string pastable(std::string_view bytes);

}  // namespace ShellQuote
}  // namespace nuvra::app
