#include "search/AtomTest.h"

#include <algorithm>
#include <climits>

#include "base/Utf8.h"
#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "vorn_match.h"

namespace nuvra {

SearchScratch::SearchScratch(const SearchPlan& plan) : regex(plan.regexes) { path.reserve(4096); }

void buildPath(uint32_t id, const IndexStore& store, std::string_view rootBytes, std::string& path) {
    if (id == 0) {
        path.assign(rootBytes);
        return;
    }
    const uint32_t* parent = store.parent();
    const uint32_t* off = store.nameOff();
    const bool rootIsSlash = rootBytes == "/";
    size_t total = rootIsSlash ? 0 : rootBytes.size();
    for (uint32_t at = id; at != 0; at = parent[at]) total += 1 + (off[at + 1] - off[at]);
    path.resize(total);
    char* out = path.data() + total;
    for (uint32_t at = id; at != 0; at = parent[at]) {
        const std::string_view name = store.nameBytes(at);
        out -= name.size();
        std::copy(name.begin(), name.end(), out);
        *--out = '/';
    }
    if (!rootIsSlash) std::copy(rootBytes.begin(), rootBytes.end(), path.data());
}

namespace {

std::string_view altName(const IndexStore& store, int64_t index) {
    const uint32_t* off = store.altOff();
    return {store.altNames() + off[index], static_cast<size_t>(off[index + 1] - off[index])};
}

AtomMatch nameTest(const HotAtom& atom, bool caseSensitive, uint32_t id, const SearchOptions& options,
                   const IndexStore& store, bool scoreNeeded) {
    AtomMatch result;
    const std::string_view name = store.nameBytes(id);
    const uint32_t fold = caseSensitive ? 1 : 0;
    // An empty needle holds everywhere whatever the sort order, so that sorting never changes the matches.
    if (atom.length == 0) return AtomMatch{true, false, 0, 0};
    if (scoreNeeded) {
        const int quality = vorn_match_quality(name.data(), name.size(), atom.bytes, atom.length, fold);
        if (quality > 0) return AtomMatch{true, false, Relevance::qualityBonus(quality), atom.length};
    } else if (vorn_contains(name.data(), name.size(), atom.bytes, atom.length, fold)) {
        return AtomMatch{true, false, 0, atom.length};
    }
    if (caseSensitive || name.empty() || isAscii(name)) return result;

    // The entry's alternate names: one run, since the owners are sorted.
    const uint32_t* owner = store.altOwner();
    const int64_t altCount = store.altCount();
    int64_t k = std::lower_bound(owner, owner + altCount, id) - owner;
    int64_t end = k;
    while (end < altCount && owner[end] == id) ++end;

    if (atom.ascii) {
        // Only a Chinese name has two alternates, its pinyin full key and initials key (AltNames),
        // computed from the composed name as the index was built.
        if (!options.pinyin || end - k != 2) return result;
        const std::string_view full = altName(store, k);
        const std::string_view initials = altName(store, k + 1);
        const std::string_view needle = atom.needle();
        const bool inFull = full.find(needle) != std::string_view::npos;
        const bool inInitials = initials.find(needle) != std::string_view::npos;
        if (!inFull && !inInitials) return result;
        result.matched = true;
        result.length = atom.length;
        if (scoreNeeded) {
            const bool prefix = full.starts_with(needle) || initials.starts_with(needle);
            result.bonus = prefix ? Relevance::pinyinPrefixBonus : Relevance::alternateBonus;
        }
        return result;
    }

    for (; k < end; ++k) {
        const std::string_view alt = altName(store, k);
        if (vorn_contains(alt.data(), alt.size(), atom.bytes, atom.length, 0)) {
            result.matched = true;
            result.length = atom.length;
            if (scoreNeeded) result.bonus = Relevance::alternateBonus;
            return result;
        }
    }
    return result;
}

bool pathEndsAtOrAbove(const HotAtom& atom, uint32_t at, const IndexStore& store) {
    const uint32_t* parent = store.parent();
    for (;; at = parent[at]) {
        if (pathEndsAt(store, at, atom.components, atom.componentCount)) return true;
        if (at == 0) return false;
    }
}

// An entry's path holds the atom when it ends at the entry or at a folder above. Without a mask (the
// plan makes one only where every entry is tested), entries of one folder still lie side by side, so
// the answer for the folder above is kept for the next entry: one test of the entry's own name instead
// of one for every level up: at 1,000,000 entries "~/Doc" took 617 M instructions and "path:src"
// 965 M, then 362 M and 435 M.
bool pathTest(const HotAtom& atom, uint32_t id, const IndexStore& store, PathMemo& memo) {
    if (atom.pathMask) return atom.pathMask[id] != 0;
    if (atom.componentCount == 0 || (atom.componentCount == 1 && atom.components[0].count == 0)) return true;
    if (pathEndsAt(store, id, atom.components, atom.componentCount)) return true;
    if (id == 0) return false;
    const uint32_t up = store.parent()[id];
    if (memo.atom != &atom || memo.folder != up) memo = {&atom, up, pathEndsAtOrAbove(atom, up, store)};
    return memo.holds;
}

bool extTest(const HotAtom& atom, uint32_t id, const IndexStore& store) {
    if (atom.extKindMask != 0 && ((atom.extKindMask >> store.kind()[id]) & 1u) == 0) return false;
    const uint64_t key = Classifier::extensionKey(store.nameBytes(id));
    if (key == 0) return false;
    return std::binary_search(atom.extKeys, atom.extKeys + atom.extCount, key);
}

// A glob or regex atom looks at the name, or with `onPath` at the whole path (built in scratch).
std::string_view globOrRegexSubject(const HotAtom& atom, uint32_t id, const SearchPlan& plan, const IndexStore& store,
                                    SearchScratch& scratch) {
    if (!atom.onPath) return store.nameBytes(id);
    buildPath(id, store, plan.rootBytes, scratch.path);
    return scratch.path;
}

}  // namespace

AtomMatch matchHot(const HotAtom& atom, uint32_t id, const SearchPlan& plan, const SearchOptions& options,
                   const IndexStore& store, SearchScratch& scratch, bool scoreNeeded, const CancelCheck& isCancelled) {
    const uint8_t kind = store.kind()[id];
    const bool isFolder = kind == static_cast<uint8_t>(Kind::folder);
    AtomMatch plain;
    switch (atom.tag) {
        case AtomTag::name:
            return nameTest(atom, atom.caseSensitive, id, options, store, scoreNeeded);
        case AtomTag::fileName:
            if (isFolder) return plain;
            return nameTest(atom, false, id, options, store, scoreNeeded);
        case AtomTag::folderName:
            if (!isFolder) return plain;
            return nameTest(atom, false, id, options, store, scoreNeeded);
        case AtomTag::path:
            plain.matched = pathTest(atom, id, store, scratch.pathMemo);
            return plain;
        case AtomTag::glob: {
            const std::string_view subject = globOrRegexSubject(atom, id, plan, store, scratch);
            plain.matched = vorn_glob_match(atom.bytes, atom.length, subject.data(), subject.size(), 0) != 0;
            return plain;
        }
        case AtomTag::regex: {
            // "regex:^" on the way to "regex:^IMG" ran the matcher over every name of the index to learn
            // what the pattern says: 300 ms of engine time at 1,000,000 entries (nuvra-cli search
            // --count on a loaded two-core machine), the slowest keys of bench_panel_live.
            if (atom.everything) {
                plain.matched = true;
                return plain;
            }
            const std::string_view subject = globOrRegexSubject(atom, id, plan, store, scratch);
            if (atom.length > 0 && !subject.starts_with(atom.needle())) return plain;
            const SearchRegex::Outcome outcome = scratch.regex.find(atom.regexIndex, subject, isCancelled);
            if (outcome.cancelled) scratch.cancelled = true;
            plain.matched = outcome.matched;
            plain.aborted = outcome.aborted;
            return plain;
        }
        case AtomTag::ext:
            plain.matched = extTest(atom, id, store);
            return plain;
        case AtomTag::kind:
            plain.matched = kind == atom.kindCode;
            return plain;
        case AtomTag::filesOnly:
            plain.matched = !isFolder;
            return plain;
        case AtomTag::foldersOnly:
            plain.matched = isFolder;
            return plain;
        case AtomTag::size: {
            const uint64_t size = IndexStore::decodeSize(store.sizeC()[id]);
            plain.matched = atom.lower <= size && size <= atom.upper;
            return plain;
        }
        case AtomTag::modified: {
            const uint64_t mtime = store.mtime()[id];
            plain.matched = atom.lower <= mtime && mtime <= atom.upper;
            return plain;
        }
    }
    return plain;
}

std::optional<int32_t> evaluateClauses(const SearchPlan& plan, uint32_t id, const SearchOptions& options,
                                       const IndexStore& store, uint32_t now, SearchScratch& scratch, bool scoreNeeded,
                                       const CancelCheck& isCancelled) {
    int64_t bonusSum = 0, count = 0, matchedLength = 0;
    for (const ClauseRange& clause : plan.clauses) {
        bool holds = false;
        for (int64_t k = 0; k < clause.count; ++k) {
            const HotAtom& atom = plan.atoms[static_cast<size_t>(clause.start + k)];
            // A negated atom holds only where it does not match, so it never adds a bonus: a plain
            // containment test does ("!tmp" graded every name of the benchmark tree for nothing).
            const AtomMatch match =
                matchHot(atom, id, plan, options, store, scratch, scoreNeeded && !atom.negated, isCancelled);
            if (match.aborted) return std::nullopt;
            if (match.matched == atom.negated) continue;
            holds = true;
            if (!scoreNeeded) break;
            if (match.matched && match.bonus > 0) {
                bonusSum += match.bonus;
                ++count;
                matchedLength += match.length;
            }
        }
        if (!holds) return std::nullopt;
    }
    if (!scoreNeeded) return 0;
    return relevanceScore(id, store, bonusSum, count, matchedLength, now);
}

bool scoreSimpleName(const HotAtom& atom, const uint32_t* candidates, int64_t count, const SearchPlan& plan,
                     const SearchOptions& options, const IndexStore& store, uint32_t now, SearchScratch& scratch,
                     const CancelCheck& isCancelled) {
    if (scratch.scoreOut.size() < static_cast<size_t>(searchBlockEntries))
        scratch.scoreOut.resize(static_cast<size_t>(searchBlockEntries));
    const uint8_t* flags = store.flags();
    const uint8_t* kinds = store.kind();
    for (int64_t begin = 0; begin < count; begin += searchBlockEntries) {
        if (begin > 0) {
            if (scratch.cancelled) return true;
            if (isCancelled()) {
                scratch.cancelled = true;
                return true;
            }
        }
        const int64_t n = std::min(searchBlockEntries, count - begin);
        int32_t* scores = scratch.scoreOut.data();
        vorn_score_name_batch(candidates + begin, static_cast<uint64_t>(n), store.names(), store.nameOff(), flags,
                              kinds, store.depth(), store.mtime(), atom.bytes, static_cast<uint64_t>(atom.length),
                              atom.caseSensitive ? 1 : 0, now, scores);
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t id = candidates[begin + k];
            if (flags[id] & VornFlag::deleted) continue;
            if (options.kind && kinds[id] != *options.kind) continue;
            int32_t score = scores[k];
            if (score == VORN_SCORE_NO_MATCH) continue;
            if (score == VORN_SCORE_NEEDS_CHECK) {
                const std::optional<int32_t> general =
                    evaluateClauses(plan, id, options, store, now, scratch, /*scoreNeeded=*/true, isCancelled);
                if (!general) continue;
                score = *general;
            }
            scratch.ranked.push_back(Ranked{id, score});
        }
    }
    return false;
}

}  // namespace nuvra
