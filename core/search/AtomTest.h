#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "search/Searcher.h"
#include "search/SearchPlan.h"
#include "search/SearchRegex.h"

namespace nuvra {

class IndexStore;

// The outcome of one atom test, before negation.
struct AtomMatch {
    bool matched = false;
    bool aborted = false;  // the test was abandoned (regex budget or cancellation); rejects the entry
    int64_t bonus = 0;
    int64_t length = 0;
};

// Relevance constants shared by the general path and the batched kernel; tests state ranking intent
// in terms of these.
namespace Relevance {
inline constexpr int64_t qualityBase = 200;  // bonus = qualityBase + qualityStep * quality (1 ... 4)
inline constexpr int64_t qualityStep = 200;
inline constexpr int64_t pinyinPrefixBonus = 500;
inline constexpr int64_t alternateBonus = 350;  // pinyin inside a key, or a match in an alternate name
inline constexpr int64_t noBonusBase = 400;
inline constexpr int64_t extraLengthPenalty = 2;
inline constexpr int64_t extraLengthCap = 64;
inline constexpr int64_t userAreaBonus = 60;
inline constexpr int64_t folderBonus = 20;
inline constexpr int64_t applicationBonus = 150;
inline constexpr int64_t dayBonus = 60;    // modified within 86,400 s (or in the future)
inline constexpr int64_t weekBonus = 45;   // within 604,800 s
inline constexpr int64_t monthBonus = 30;  // within 2,592,000 s
inline constexpr int64_t yearBonus = 10;   // within 31,536,000 s
inline constexpr int64_t noisePenalty = 350;
inline constexpr int64_t inPackagePenalty = 300;
inline constexpr int64_t hiddenPenalty = 200;
inline constexpr int64_t depthPenalty = 5;
inline constexpr int64_t depthCap = 16;
constexpr int64_t qualityBonus(int quality) { return qualityBase + qualityStep * quality; }
}  // namespace Relevance

// One worker's buffers, reserved once and reused for every chunk and entry.
struct SearchScratch {
    SearchScratch(const SearchPlan& plan, int64_t chunkEntries);

    std::vector<std::vector<uint32_t>> streams;
    std::vector<int64_t> positions;
    std::vector<uint32_t> candidates;
    std::string path;
    std::vector<Ranked> ranked;
    std::vector<Ranked> heap;
    std::vector<uint32_t> scanOut;
    std::vector<int32_t> scoreOut;
    SearchRegex regex;
    bool cancelled = false;  // this worker saw the search cancelled
};

using CancelCheck = std::function<bool()>;

// Applies one atom to entry `id`. Writes only the scratch buffers (and its cancellation byte).
AtomMatch matchHot(const HotAtom& atom, uint32_t id, const SearchPlan& plan, const SearchOptions& options,
                   const IndexStore& store, SearchScratch& scratch, bool scoreNeeded, const CancelCheck& isCancelled);

// Every clause must hold; with `scoreNeeded` the entry's relevance score, otherwise 0. Absent when the
// entry is rejected.
std::optional<int32_t> evaluateClauses(const SearchPlan& plan, uint32_t id, const SearchOptions& options,
                                       const IndexStore& store, uint32_t now, SearchScratch& scratch, bool scoreNeeded,
                                       const CancelCheck& isCancelled);

// The relevance of an entry that passed its clauses, from the summed bonuses of the atoms that
// contributed (none: `count` 0).
int32_t relevanceScore(uint32_t id, const IndexStore& store, int64_t bonusSum, int64_t count, int64_t matchedLength,
                       uint32_t now);

// The fast path of a one-word query: scores candidates in kernel batches and appends the matches to
// `scratch.ranked`. Returns true when cancelled.
bool scoreSimpleName(const HotAtom& atom, const uint32_t* candidates, int64_t count, const SearchPlan& plan,
                     const SearchOptions& options, const IndexStore& store, uint32_t now, SearchScratch& scratch,
                     const CancelCheck& isCancelled);

// The full path of `id` into `path` (reusing its capacity).
void buildPath(uint32_t id, const IndexStore& store, std::string_view rootBytes, std::string& path);

inline constexpr int64_t searchBlockEntries = 4096;

}  // namespace nuvra
