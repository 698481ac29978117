#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/IndexStore.h"
#include "index/VornFlag.h"
#include "search/HeadPool.h"
#include "search/SearchPlan.h"
#include "search/SearchRegex.h"
#include "search/Searcher.h"
#include "vorn_entry.h"

namespace nuvra {

// The outcome of one atom test, before negation.
struct AtomMatch {
    bool matched = false;
    bool aborted = false;  // the test was abandoned (regex budget or cancellation); rejects the entry
    int64_t bonus = 0;
    int64_t length = 0;
};

// Relevance constants shared by the general path and the batched kernel (both read vorn_entry.h);
// tests state ranking intent in terms of these.
namespace Relevance {
inline constexpr int64_t qualityBase = VORN_RELEVANCE_QUALITY_BASE;
inline constexpr int64_t qualityStep = VORN_RELEVANCE_QUALITY_STEP;
inline constexpr int64_t pinyinPrefixBonus = VORN_RELEVANCE_PINYIN_PREFIX_BONUS;
inline constexpr int64_t alternateBonus = VORN_RELEVANCE_ALTERNATE_BONUS;
inline constexpr int64_t noBonusBase = VORN_RELEVANCE_NO_BONUS_BASE;
inline constexpr int64_t extraLengthPenalty = VORN_RELEVANCE_EXTRA_LENGTH_PENALTY;
inline constexpr int64_t extraLengthCap = VORN_RELEVANCE_EXTRA_LENGTH_CAP;
inline constexpr int64_t userAreaBonus = VORN_RELEVANCE_USER_AREA_BONUS;
inline constexpr int64_t folderBonus = VORN_RELEVANCE_FOLDER_BONUS;
inline constexpr int64_t applicationBonus = VORN_RELEVANCE_APPLICATION_BONUS;
inline constexpr int64_t dayBonus = VORN_RELEVANCE_DAY_BONUS;
inline constexpr int64_t weekBonus = VORN_RELEVANCE_WEEK_BONUS;
inline constexpr int64_t monthBonus = VORN_RELEVANCE_MONTH_BONUS;
inline constexpr int64_t yearBonus = VORN_RELEVANCE_YEAR_BONUS;
inline constexpr int64_t daySeconds = VORN_RELEVANCE_DAY_SECONDS;
inline constexpr int64_t weekSeconds = VORN_RELEVANCE_WEEK_SECONDS;
inline constexpr int64_t monthSeconds = VORN_RELEVANCE_MONTH_SECONDS;
inline constexpr int64_t yearSeconds = VORN_RELEVANCE_YEAR_SECONDS;
inline constexpr int64_t noisePenalty = VORN_RELEVANCE_NOISE_PENALTY;
inline constexpr int64_t inPackagePenalty = VORN_RELEVANCE_IN_PACKAGE_PENALTY;
inline constexpr int64_t hiddenPenalty = VORN_RELEVANCE_HIDDEN_PENALTY;
inline constexpr int64_t depthPenalty = VORN_RELEVANCE_DEPTH_PENALTY;
inline constexpr int64_t depthCap = VORN_RELEVANCE_DEPTH_CAP;
constexpr int64_t qualityBonus(int quality) { return qualityBase + qualityStep * quality; }
}  // namespace Relevance

// One worker's buffers, reserved once and reused for every chunk and entry.
// The last folder whose path was tested for a path atom, and the answer.
struct PathMemo {
    const HotAtom* atom = nullptr;
    uint32_t folder = 0;
    bool holds = false;
};

struct SearchScratch {
    explicit SearchScratch(const SearchPlan& plan);

    std::vector<std::vector<uint32_t>> streams;
    std::vector<uint32_t> candidates;
    std::vector<uint32_t> merged;
    std::string path;
    PathMemo pathMemo;
    std::vector<Ranked> ranked;
    std::vector<Ranked> heap;
    HeadPool head;  // a bounded search's head, across the worker's chunks
    std::vector<uint32_t> scoreCounts;
    std::vector<uint64_t> sortKeys;
    std::vector<uint32_t> scanOut;
    std::vector<int32_t> scoreOut;
    SearchRegex regex;
    bool cancelled = false;  // this worker saw the search cancelled
};

// Applies one atom to entry `id`. Writes only the scratch buffers (and its cancellation byte).
AtomMatch matchHot(const HotAtom& atom, uint32_t id, const SearchPlan& plan, const SearchOptions& options,
                   const IndexStore& store, SearchScratch& scratch, bool scoreNeeded, const CancelCheck& isCancelled);

// Every clause must hold; with `scoreNeeded` the entry's relevance score, otherwise 0. Absent when the
// entry is rejected.
std::optional<int32_t> evaluateClauses(const SearchPlan& plan, uint32_t id, const SearchOptions& options,
                                       const IndexStore& store, uint32_t now, SearchScratch& scratch, bool scoreNeeded,
                                       const CancelCheck& isCancelled);

// The part of a relevance score that depends on the entry, not on the match: place, kind, age and
// depth. Branch-free (a table for the flag bits, summed comparisons for the age): "!tmp" scores
// nearly every entry of the store with nothing else, and the branches cost 60 instructions an entry
// on the 1,000,000-entry benchmark tree.
namespace Relevance {
constexpr int32_t flagTerm(uint8_t flags) {
    const bool hidden = flags & VornFlag::hidden, noise = flags & VornFlag::noise,
               inPackage = flags & VornFlag::inPackage;
    int32_t term = 0;
    if ((flags & VornFlag::userArea) && !hidden && !noise && !inPackage) term += userAreaBonus;
    if (noise) term -= noisePenalty;
    if (inPackage) term -= inPackagePenalty;
    if (hidden) term -= hiddenPenalty;
    return term;
}
inline constexpr auto flagTerms = [] {
    std::array<int16_t, 256> terms{};
    for (size_t f = 0; f < terms.size(); ++f) terms[f] = static_cast<int16_t>(flagTerm(static_cast<uint8_t>(f)));
    return terms;
}();
}  // namespace Relevance

inline int64_t entryTerm(uint8_t flags, uint8_t kind, uint8_t depth, uint32_t mtime, uint32_t now) {
    using namespace Relevance;
    const int64_t age = static_cast<int64_t>(now) - static_cast<int64_t>(mtime);
    // The recency bonuses nest (a day is within a week ...), so each bound passed adds its step.
    const int64_t recency = (age <= yearSeconds) * yearBonus + (age <= monthSeconds) * (monthBonus - yearBonus) +
                            (age <= weekSeconds) * (weekBonus - monthBonus) +
                            (age <= daySeconds) * (dayBonus - weekBonus);
    return flagTerms[flags] + (kind == static_cast<uint8_t>(Kind::folder)) * folderBonus +
           (kind == static_cast<uint8_t>(Kind::app)) * applicationBonus + recency -
           depthPenalty * std::min<int64_t>(depth, depthCap);
}

inline int64_t entryTerm(uint32_t id, const IndexStore& store, uint32_t now) {
    return entryTerm(store.flags()[id], store.kind()[id], store.depth()[id], store.mtime()[id], now);
}

// The relevance of an entry that passed its clauses, from the summed bonuses of the atoms that
// contributed (none: `count` 0).
inline int32_t relevanceScore(uint32_t id, const IndexStore& store, int64_t bonusSum, int64_t count,
                              int64_t matchedLength, uint32_t now) {
    using namespace Relevance;
    int64_t score;
    if (count == 0) {
        score = noBonusBase;
    } else {
        const int64_t nameLength = static_cast<int64_t>(store.nameBytes(id).size());
        score = bonusSum / count -
                extraLengthPenalty * std::min(std::max<int64_t>(nameLength - matchedLength, 0), extraLengthCap);
    }
    score += entryTerm(id, store, now);
    return static_cast<int32_t>(std::clamp<int64_t>(score, INT32_MIN, INT32_MAX));
}

// The fast path of a one-word query: scores candidates in kernel batches and appends the matches to
// `scratch.ranked`. Returns true when cancelled.
bool scoreSimpleName(const HotAtom& atom, const uint32_t* candidates, int64_t count, const SearchPlan& plan,
                     const SearchOptions& options, const IndexStore& store, uint32_t now, SearchScratch& scratch,
                     const CancelCheck& isCancelled);

// The full path of `id` into `path` (reusing its capacity).
void buildPath(uint32_t id, const IndexStore& store, std::string_view rootBytes, std::string& path);

inline constexpr int64_t searchBlockEntries = 4096;

}  // namespace nuvra
