#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// Every text the user sees, in Chinese and English, by dotted key ("filter.all", "footer.results").
// Texts with variable parts hold "%@" placeholders that the caller fills with already rendered strings.
namespace L10n {

// The text of `key` in the current language with each "%@" replaced, in order, by the next argument.
// Arguments are inserted as they are: a "%" inside one is never read as a format. A key missing from
// the table is a programming error and stops the process.
std::string text(std::string_view key, std::initializer_list<std::string_view> arguments = {});

// The text of `key` about `count` things: `count` with its thousands grouped fills the first
// placeholder and `more` the following ones. English says one thing in the singular ("1 item
// indexed"); Chinese has no plural.
std::string counted(std::string_view key, int64_t count, std::initializer_list<std::string_view> more = {});

// `pattern` with each "%@" replaced by the next argument; placeholders beyond the arguments become empty.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// Whether the interface speaks Chinese: the snapshot override when set, else whether the first of the
// user's preferred languages begins with "zh". Decided anew at every call.
bool chinese();

// Chinese when the first language tag begins with "zh"; English for any other and for an empty list.
bool prefersChinese(const std::vector<std::string>& preferredLanguages);

// The snapshot mode forces a language for one run and clears it afterwards.
void setSnapshotChinese(std::optional<bool> chinese);
std::optional<bool> snapshotChinese();

// Where the user's preferred languages come from. The application installs the desktop's list; until
// then the POSIX locale variables (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, first one set) answer.
void setPreferredLanguagesSource(std::function<std::vector<std::string>()> source);

// Every key of the table, for tests that check each one has both texts.
std::vector<std::string_view> keys();

}  // namespace L10n
}  // namespace nuvra
