#include "search/SearchPlan.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "query/QueryText.h"
#include "vorn_match.h"

namespace nuvra {

const char* SearchPlan::bytes(std::string_view data) {
    if (data.empty()) return nullptr;
    auto block = std::make_unique<char[]>(data.size());
    std::memcpy(block.get(), data.data(), data.size());
    ownedBytes_.push_back(std::move(block));
    return ownedBytes_.back().get();
}

const ByteSpan* SearchPlan::spans(const std::vector<std::string>& components) {
    const int64_t count = static_cast<int64_t>(components.size());
    auto block = std::make_unique<ByteSpan[]>(components.size());
    for (size_t k = 0; k < components.size(); ++k)
        block[k] = ByteSpan{bytes(components[k]), static_cast<int64_t>(components[k].size())};
    ownedSpans_.emplace_back(std::move(block), count);
    return ownedSpans_.back().first.get();
}

const uint64_t* SearchPlan::keys(const std::vector<uint64_t>& sortedKeys) {
    auto block = std::make_unique<uint64_t[]>(sortedKeys.size());
    std::copy(sortedKeys.begin(), sortedKeys.end(), block.get());
    ownedKeys_.push_back(std::move(block));
    return ownedKeys_.back().get();
}

const uint8_t* SearchPlan::adoptMask(std::unique_ptr<uint8_t[]> mask) {
    ownedMasks_.push_back(std::move(mask));
    return ownedMasks_.back().get();
}

std::string literalRegexPrefix(std::string_view pattern) {
    if (pattern.empty() || pattern[0] != '^' || pattern.find('|') != std::string_view::npos) return {};
    std::string collected;
    for (size_t k = 1; k < pattern.size(); ++k) {
        const char c = pattern[k];
        switch (c) {
            case '$':
            case '(':
            case '+':
            case '.':
            case '[':
            case '\\':
            case '^':
            case '|':
                return collected;
            // A quantifier may make the byte before it optional, so nothing collected is certain.
            case '*':
            case '?':
            case '{':
                return {};
            default:
                break;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            collected.push_back(c);
            continue;
        }
        // The matcher reads every ill-formed sequence of a name as U+FFFD, so a U+FFFD of the pattern
        // matches names that do not hold its bytes; the prefix ends before it, and before any byte that
        // is not part of a well-formed character.
        const auto lead = static_cast<unsigned char>(c);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view character = pattern.substr(k, length);
        if (character.size() != length || !QueryText::isWellFormedUtf8(character) || character == "\xEF\xBF\xBD")
            return collected;
        collected.append(character);
        k += length - 1;
    }
    return collected;
}

namespace {

constexpr uint32_t maskBlockEntries = 65536;

std::vector<std::string> splitLowered(std::string_view root) {
    const std::string lowered = QueryText::lowerCased(root);
    std::vector<std::string> pieces;
    for (size_t begin = 0;;) {
        const size_t slash = lowered.find('/', begin);
        if (slash == std::string::npos) {
            pieces.push_back(lowered.substr(begin));
            return pieces;
        }
        pieces.push_back(lowered.substr(begin, slash - begin));
        begin = slash + 1;
    }
}

// Whether folder `id` ends the chain the components name, walking up one level per component.
bool matchesChainUp(const IndexStore& store, uint32_t id, const ByteSpan* components, int64_t last) {
    const uint32_t* parent = store.parent();
    uint32_t at = id;
    for (int64_t c = last; c >= 0; --c) {
        if (at == 0 && c > 0) return false;
        const std::string_view name = store.nameBytes(at);
        const ByteSpan& component = components[c];
        if (component.count > 0) {
            const bool ok = c > 0 ? vorn_equals(name.data(), name.size(), component.bytes, component.count, 0)
                                  : vorn_has_suffix(name.data(), name.size(), component.bytes, component.count, 0);
            if (!ok) return false;
        }
        if (c > 0) at = parent[at];
    }
    return true;
}

}  // namespace

std::unique_ptr<uint8_t[]> descendantMask(const IndexStore& store, const ByteSpan* components, int64_t count) {
    const int64_t entries = store.count();
    auto mask = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(entries, 1)));
    if (entries == 0 || count < 2) return mask;
    std::vector<uint8_t> matchedDir(static_cast<size_t>(entries), 0);
    const uint8_t* flags = store.flags();
    const size_t blocks = static_cast<size_t>((entries + maskBlockEntries - 1) / maskBlockEntries);
    concurrentPerform(blocks, [&](size_t block) {
        const uint32_t first = static_cast<uint32_t>(block * maskBlockEntries);
        const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(entries, first + int64_t{maskBlockEntries}));
        for (uint32_t id = first; id < end; ++id)
            if ((flags[id] & VornFlag::dir) && matchesChainUp(store, id, components, count - 2)) matchedDir[id] = 1;
    });
    const uint32_t* parent = store.parent();
    mask[0] = 0;
    for (int64_t id = 1; id < entries; ++id) {
        const uint32_t up = parent[id];
        mask[id] = (matchedDir[up] | mask[up]) ? 1 : 0;
    }
    return mask;
}

bool pathEndsAt(const IndexStore& store, uint32_t id, const ByteSpan* components, int64_t count) {
    const std::string_view own = store.nameBytes(id);
    if (count == 1) return vorn_contains(own.data(), own.size(), components[0].bytes, components[0].count, 0) != 0;
    const uint32_t* parent = store.parent();
    uint32_t at = id;
    for (int64_t c = count - 1; c >= 0; --c) {
        const std::string_view name = store.nameBytes(at);
        const ByteSpan& component = components[c];
        if (component.count > 0) {
            bool ok;
            if (c == count - 1)
                ok = vorn_has_prefix(name.data(), name.size(), component.bytes, component.count, 0);
            else if (c == 0)
                ok = vorn_has_suffix(name.data(), name.size(), component.bytes, component.count, 0);
            else
                ok = vorn_equals(name.data(), name.size(), component.bytes, component.count, 0);
            if (!ok) return false;
        }
        if (c > 0) {
            if (at == 0) return false;  // the chain would need a level above the root
            at = parent[at];
        }
    }
    return true;
}

// The entries one component ends at hold it somewhere in their name, so the vector scan of the names
// arena lists them; those a chain ends at start with its last component, which a look at the first
// byte of each name rules out for most (a one-letter component is in half the names, so the scan
// listed half the index for "~/D"). Everything below them follows in one pass, parents before
// children. "~/Doc" at 1,000,000 entries walked the folders above each entry for 63 to 84 ms, now 5 to
// 19 ms (search_profile --keys, loaded two-core machine).
std::unique_ptr<uint8_t[]> pathMatchMask(const IndexStore& store, const ByteSpan* components, int64_t count) {
    const int64_t entries = store.count();
    auto mask = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(entries, 1)));
    if (entries == 0 || count < 1 || components[count - 1].count == 0) return mask;
    const ByteSpan& last = components[count - 1];
    const char* const names = store.names();
    const uint32_t* const off = store.nameOff();
    const size_t blocks = static_cast<size_t>((entries + maskBlockEntries - 1) / maskBlockEntries);
    concurrentPerform(blocks, [&](size_t block) {
        const uint32_t first = static_cast<uint32_t>(block * maskBlockEntries);
        const uint32_t end = static_cast<uint32_t>(std::min<int64_t>(entries, first + int64_t{maskBlockEntries}));
        if (count > 1) {
            // The component is lower case, and the kernels fold only ASCII letters of the name.
            const auto lead = static_cast<unsigned char>(last.bytes[0]);
            const bool letter = lead >= 'a' && lead <= 'z';
            for (uint32_t id = first; id < end; ++id) {
                const uint32_t at = off[id];
                if (off[id + 1] - at < static_cast<uint64_t>(last.count)) continue;
                const auto c = static_cast<unsigned char>(names[at]);
                if (c != lead && !(letter && c == lead - ('a' - 'A'))) continue;
                if (pathEndsAt(store, id, components, count)) mask[id] = 1;
            }
            return;
        }
        constexpr uint64_t capacity = 4096;
        uint32_t found[capacity];
        for (uint32_t b = first; b < end;) {
            uint32_t resume = end;
            const uint64_t n = vorn_scan_entries(names, off, b, end, last.bytes, static_cast<uint64_t>(last.count), 0,
                                                 found, capacity, &resume);
            for (uint64_t k = 0; k < n; ++k) mask[found[k]] = 1;
            b = resume;
        }
    });
    const uint32_t* parent = store.parent();
    for (int64_t id = 1; id < entries; ++id) mask[id] |= mask[parent[id]];
    return mask;
}

namespace {

// The longest run of literal bytes of a glob (the first of equally long runs).
std::string_view longestGlobLiteral(std::string_view pattern) {
    std::string_view best;
    size_t begin = 0;
    for (size_t k = 0; k <= pattern.size(); ++k) {
        if (k == pattern.size() || pattern[k] == '*' || pattern[k] == '?') {
            if (k - begin > best.size()) best = pattern.substr(begin, k - begin);
            begin = k + 1;
        }
    }
    return best;
}

struct AtomCompiler {
    SearchPlan& plan;
    const IndexStore& store;
    const std::vector<std::string>& rootComponents;
    bool rootIsSlash;

    HotAtom compile(const Atom& atom) {
        HotAtom hot;
        hot.negated = atom.negated;
        std::visit([&](const auto& m) { fill(hot, m); }, atom.matcher.value);
        return hot;
    }

    void needle(HotAtom& hot, std::string_view text) {
        hot.bytes = plan.bytes(text);
        hot.length = static_cast<int64_t>(text.size());
        hot.ascii = isAscii(text);
    }

    void fill(HotAtom& hot, const Matcher::Name& m) {
        hot.tag = AtomTag::name;
        needle(hot, m.needle);
        hot.caseSensitive = m.caseSensitive;
    }
    void fill(HotAtom& hot, const Matcher::Path& m) {
        hot.tag = AtomTag::path;
        std::vector<std::string> components = m.components;
        if (!rootIsSlash && components.size() >= rootComponents.size() &&
            std::equal(rootComponents.begin(), rootComponents.end(), components.begin())) {
            components.erase(components.begin(),
                             components.begin() + static_cast<std::ptrdiff_t>(rootComponents.size()));
            components.insert(components.begin(), std::string());
        }
        hot.components = plan.spans(components);
        hot.componentCount = static_cast<int64_t>(components.size());
        if (components.size() >= 2 && components.back().empty())
            hot.pathMask = plan.adoptMask(descendantMask(store, hot.components, hot.componentCount));
    }
    void fill(HotAtom& hot, const Matcher::Glob& m) {
        hot.tag = AtomTag::glob;
        hot.bytes = plan.bytes(m.pattern);
        hot.length = static_cast<int64_t>(m.pattern.size());
        hot.onPath = m.onPath;
    }
    void fill(HotAtom& hot, const Matcher::Regex& m) {
        hot.tag = AtomTag::regex;
        hot.regexIndex = static_cast<int64_t>(plan.regexes.size());
        plan.regexes.push_back(m.expression);
        const std::string prefix = m.expression ? literalRegexPrefix(m.expression->pattern()) : std::string();
        hot.bytes = plan.bytes(prefix);
        hot.length = static_cast<int64_t>(prefix.size());
        hot.onPath = m.onPath;
        hot.everything = m.expression && m.expression->matchesEverything();
    }
    void fill(HotAtom& hot, const Matcher::Ext& m) {
        hot.tag = AtomTag::ext;
        std::vector<uint64_t> sorted = m.keys;
        std::sort(sorted.begin(), sorted.end());
        hot.extKeys = plan.keys(sorted);
        hot.extCount = static_cast<int64_t>(sorted.size());
        uint16_t mask = 1u << static_cast<unsigned>(Kind::folder);
        for (uint64_t key : sorted) {
            const uint8_t kind = Classifier::kindKeys().find(key);
            if (kind == 0 || kind >= 16) {
                mask = 0;
                break;
            }
            mask |= static_cast<uint16_t>(1u << kind);
        }
        hot.extKindMask = mask;
    }
    void fill(HotAtom& hot, const Matcher::Kind& m) {
        hot.tag = AtomTag::kind;
        hot.kindCode = m.code;
    }
    void fill(HotAtom& hot, const Matcher::FileName& m) {
        hot.tag = AtomTag::fileName;
        needle(hot, m.bytes);
    }
    void fill(HotAtom& hot, const Matcher::FolderName& m) {
        hot.tag = AtomTag::folderName;
        needle(hot, m.bytes);
    }
    void fill(HotAtom& hot, const Matcher::Size& m) {
        hot.tag = AtomTag::size;
        hot.lower = m.range.lower;
        hot.upper = m.range.upper;
    }
    void fill(HotAtom& hot, const Matcher::Modified& m) {
        hot.tag = AtomTag::modified;
        hot.lower = m.range.lower;
        hot.upper = m.range.upper;
    }
    void fill(HotAtom& hot, const Matcher::FilesOnly&) { hot.tag = AtomTag::filesOnly; }
    void fill(HotAtom& hot, const Matcher::FoldersOnly&) { hot.tag = AtomTag::foldersOnly; }
};

void narrowPreFilters(SearchPlan& plan, const HotAtom& atom) {
    if (atom.negated) return;
    switch (atom.tag) {
        case AtomTag::path:
            if (!plan.requiredPath) plan.requiredPath = atom.pathMask;
            break;
        case AtomTag::ext:
            if (atom.extKindMask != 0) plan.allowedKinds &= atom.extKindMask;
            break;
        case AtomTag::kind:
            plan.allowedKinds = atom.kindCode < 16 ? plan.allowedKinds & static_cast<uint16_t>(1u << atom.kindCode) : 0;
            break;
        case AtomTag::filesOnly:
            plan.allowedKinds &= static_cast<uint16_t>(~(1u << static_cast<unsigned>(Kind::folder)));
            break;
        case AtomTag::foldersOnly:
            plan.allowedKinds &= static_cast<uint16_t>(1u << static_cast<unsigned>(Kind::folder));
            break;
        default:
            break;
    }
}

// The needles a clause would scan for, one per alternative, or nothing when some alternative cannot
// list its candidates from the names alone.
bool driverNeedles(const Clause& clause, bool pinyin, std::vector<DriverNeedle>& out) {
    out.clear();
    for (const Atom& atom : clause.alternatives) {
        if (atom.negated) return false;
        if (const auto* name = atom.matcher.get<Matcher::Name>()) {
            const bool scanAlt = !name->caseSensitive && (pinyin || !isAscii(name->needle));
            out.push_back(DriverNeedle{name->needle, scanAlt, name->caseSensitive});
        } else if (const auto* glob = atom.matcher.get<Matcher::Glob>()) {
            if (glob->onPath || clause.alternatives.size() != 1) return false;
            const std::string_view literal = longestGlobLiteral(glob->pattern);
            if (literal.empty()) return false;
            // A pattern spans the whole name, so the run after its last star ends every match: "*."
            // listed every name that holds a "." (most of them) to find none that ends with one, 127 to
            // 240 ms at 1,000,000 entries, now 2 ms (search_profile --keys, loaded two-core machine).
            // The run drives only when it is as long as the longest.
            const size_t star = glob->pattern.find_last_of('*');
            const std::string_view tail =
                star == std::string::npos ? std::string_view() : std::string_view(glob->pattern).substr(star + 1);
            if (!tail.empty() && tail.find('?') == std::string_view::npos && tail.size() >= literal.size())
                out.push_back(DriverNeedle{std::string(tail), false, false, /*atStart=*/false, /*atEnd=*/true});
            else
                out.push_back(DriverNeedle{std::string(literal), false, false});
        } else if (const auto* regex = atom.matcher.get<Matcher::Regex>()) {
            // "regex:^IM" ran the general path over every entry of the index only for the prefix test
            // to turn nearly all of them away: 60 to 95 ms at 1,000,000 entries (search_profile --keys
            // on a loaded two-core machine). The names that start with the prefix are listed instead.
            if (regex->onPath || !regex->expression) return false;
            std::string prefix = literalRegexPrefix(regex->expression->pattern());
            if (prefix.empty()) return false;
            out.push_back(DriverNeedle{std::move(prefix), false, /*caseSensitive=*/true, /*atStart=*/true});
        } else {
            return false;
        }
    }
    return !out.empty();
}

// Whether the kind and path pre-filters pass fewer entries than a one-letter driver would list: such a
// needle is in a good share of the names, and the driver's vector scan lists them all. "kind:image d"
// listed the 504,000 names that hold "d" for 131,000 images on the 1,000,000-entry benchmark tree:
// 85 ms, by the images 24 ms (search_profile, loaded two-core machine). A count of the kind and mask
// bytes costs a fraction of the scan.
bool preFilterPassesFew(const SearchPlan& plan, const IndexStore& store) {
    if (plan.allowedKinds == allKindsMask && !plan.requiredPath) return false;
    const int64_t entries = store.count();
    const uint8_t* kinds = store.kind();
    const uint32_t allowed = plan.allowedKinds;
    int64_t passing = 0;
    if (plan.requiredPath) {
        for (int64_t id = 0; id < entries; ++id)
            passing += ((allowed >> (kinds[id] & 0x1F)) & 1u) & (plan.requiredPath[id] != 0);
    } else {
        for (int64_t id = 0; id < entries; ++id) passing += (allowed >> (kinds[id] & 0x1F)) & 1u;
    }
    return passing * 4 < entries;
}

}  // namespace

SearchPlan makePlan(const Query& query, const IndexStore& store, bool pinyin) {
    SearchPlan plan;
    const std::vector<std::string> rootComponents = splitLowered(store.rootPath());
    AtomCompiler compiler{plan, store, rootComponents, store.rootPath() == "/"};

    for (const Clause& clause : query.clauses) {
        const int64_t start = static_cast<int64_t>(plan.atoms.size());
        for (const Atom& atom : clause.alternatives) plan.atoms.push_back(compiler.compile(atom));
        const int64_t count = static_cast<int64_t>(plan.atoms.size()) - start;
        plan.clauses.push_back(ClauseRange{start, count});
        if (count == 1) narrowPreFilters(plan, plan.atoms[static_cast<size_t>(start)]);
    }

    // The clause whose weakest needle is longest drives: fewer false candidates from the vector scan.
    size_t bestStrength = 0;
    std::vector<DriverNeedle> needles;
    for (const Clause& clause : query.clauses) {
        if (!driverNeedles(clause, pinyin, needles)) continue;
        size_t strength = SIZE_MAX;
        for (const DriverNeedle& n : needles) strength = std::min(strength, n.bytes.size());
        if (strength > bestStrength) {
            bestStrength = strength;
            plan.drivers = needles;
        }
    }
    plan.hasDrivers = bestStrength > 0;
    if (bestStrength == 1 && preFilterPassesFew(plan, store)) {
        plan.drivers.clear();
        plan.hasDrivers = false;
    }
    plan.rootBytes = store.rootPath();

    // Without a driver every entry is tested; a path that does not end in "/" becomes a mask too, and
    // the mask the pre-filter. Beside a driver the few candidates walk up from themselves, cheaper
    // than a pass over the whole index.
    if (!plan.hasDrivers && !plan.requiredPath) {
        for (const ClauseRange& clause : plan.clauses) {
            HotAtom& atom = plan.atoms[static_cast<size_t>(clause.start)];
            if (clause.count != 1 || atom.tag != AtomTag::path || atom.negated || atom.pathMask) continue;
            if (atom.componentCount == 0 || atom.components[atom.componentCount - 1].count == 0) continue;
            atom.pathMask = plan.adoptMask(pathMatchMask(store, atom.components, atom.componentCount));
            plan.requiredPath = atom.pathMask;
            break;
        }
    }
    return plan;
}

}  // namespace nuvra
