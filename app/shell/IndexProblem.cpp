/*
 * Picks a message key by failure kind and has L10n produce the text, passing the root folder along
 * only for a failed scan or a missing root.
 */
#include "shell/IndexProblem.h"

#include "present/L10n.h"

namespace nuvra::app {

std::string indexProblemText(IndexFailure failure, const std::string& root) {
    switch (failure) {
        case IndexFailure::scanFailed:
            return L10n::text("index.scanFailed", {root});
        case IndexFailure::cannotWatch:
            return L10n::text("index.cannotWatch");
        case IndexFailure::cannotSave:
            return L10n::text("index.cannotSave");
        case IndexFailure::rootMissing:
            return L10n::text("index.rootMissing", {root});
        case IndexFailure::limitedWatching:
            return L10n::text("index.limitedWatching");
        case IndexFailure::damagedIndex:
            return L10n::text("index.damaged");
    }
    // Reached when the value matches no case above; the switch has no default, so compilers can
    // warn about an enumerator left out.
    return L10n::text("index.cannotWatch");
}

}  // namespace nuvra::app
