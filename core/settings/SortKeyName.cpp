#include "settings/SettingsPreferences.h"

// Alone in its file so that the command line's quick front can name a sort key without the rest of
// the preferences (and the Unicode library they need).

namespace nuvra::SettingsPreferences {

std::string_view sortKeyName(SortKey key) {
    switch (key) {
        case SortKey::name:
            return "name";
        case SortKey::modified:
            return "modified";
        case SortKey::size:
            return "size";
        case SortKey::relevance:
            break;
    }
    return "relevance";
}

}  // namespace nuvra::SettingsPreferences
