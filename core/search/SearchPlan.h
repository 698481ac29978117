#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/Query.h"

namespace nuvra {

class IndexStore;

enum class AtomTag : uint8_t {
    name = 0,
    path = 1,
    glob = 2,
    regex = 3,
    ext = 4,
    kind = 5,
    filesOnly = 6,
    foldersOnly = 7,
    fileName = 8,
    folderName = 9,
    size = 10,
    modified = 11,
};

struct ByteSpan {
    const char* bytes = nullptr;
    int64_t count = 0;

    std::string_view view() const { return {bytes, static_cast<size_t>(count)}; }
};

struct ClauseRange {
    int64_t start = 0;
    int64_t count = 0;
};

// A needle whose occurrences in the names arena (and, with `scanAlt`, the alternate-name arena) list
// the candidates of a search.
struct DriverNeedle {
    std::string bytes;
    bool scanAlt = false;
    bool caseSensitive = false;
    // Only names that start with the bytes, as typed: the literal prefix of an anchored expression.
    bool atStart = false;
    // Only names that end with the bytes, ASCII letters of the name folded: the literal tail of a
    // wildcard pattern.
    bool atEnd = false;
};

// One atom in a form the per-entry loop can test without touching strings, variants or shared objects:
// every pointer refers to a block the plan owns. Fields a tag does not use stay zero.
struct HotAtom {
    AtomTag tag = AtomTag::name;
    bool negated = false;
    bool caseSensitive = false;  // name
    bool onPath = false;         // glob, regex: test the full path instead of the name
    bool everything = false;     // regex: the expression matches every text, so none is matched
    bool ascii = false;          // name, fileName, folderName: every needle byte is below 0x80
    const char* bytes = nullptr;
    int64_t length = 0;
    const ByteSpan* components = nullptr;
    int64_t componentCount = 0;
    const uint8_t* pathMask = nullptr;
    const uint64_t* extKeys = nullptr;
    int64_t extCount = 0;
    uint16_t extKindMask = 0;
    uint8_t kindCode = 0;  // kind
    uint64_t lower = 0;    // size, modified: the inclusive range
    uint64_t upper = 0;
    int64_t regexIndex = 0;

    std::string_view needle() const { return {bytes, static_cast<size_t>(length)}; }
};

inline constexpr uint16_t allKindsMask = 0x1FF;

// A compiled query for one search over one store. Workers share it read-only; the per-entry masks are
// only valid for the store (and store version) it was made from, which the search's read lock pins.
class SearchPlan {
public:
    SearchPlan() = default;
    SearchPlan(const SearchPlan&) = delete;
    SearchPlan& operator=(const SearchPlan&) = delete;
    SearchPlan(SearchPlan&&) = default;
    SearchPlan& operator=(SearchPlan&&) = default;

    std::vector<HotAtom> atoms;
    std::vector<ClauseRange> clauses;
    std::vector<std::shared_ptr<const QueryRegex>> regexes;
    bool hasDrivers = false;
    std::vector<DriverNeedle> drivers;
    std::string rootBytes;
    uint16_t allowedKinds = allKindsMask;
    const uint8_t* requiredPath = nullptr;

    // Copies into new blocks that live as long as the plan; the returned pointers stay valid when the
    // plan is moved, because only the owning handles move.
    const char* bytes(std::string_view data);
    const ByteSpan* spans(const std::vector<std::string>& components);
    const uint64_t* keys(const std::vector<uint64_t>& sortedKeys);
    const uint8_t* adoptMask(std::unique_ptr<uint8_t[]> mask);

    int64_t ownedBlockCount() const {
        return static_cast<int64_t>(ownedBytes_.size() + ownedSpans_.size() + ownedKeys_.size() + ownedMasks_.size());
    }

private:
    std::vector<std::unique_ptr<char[]>> ownedBytes_;
    std::vector<std::pair<std::unique_ptr<ByteSpan[]>, int64_t>> ownedSpans_;
    std::vector<std::unique_ptr<uint64_t[]>> ownedKeys_;
    std::vector<std::unique_ptr<uint8_t[]>> ownedMasks_;
};

// Compiles a non-empty query for `store`, which the caller holds read-locked.
SearchPlan makePlan(const Query& query, const IndexStore& store, bool pinyin);

// One byte per entry of `store`: 1 for the strict descendants of every folder that the components
// (the last one empty: the text ended in "/") name, 0 elsewhere.
std::unique_ptr<uint8_t[]> descendantMask(const IndexStore& store, const ByteSpan* components, int64_t count);

// Whether the components end at entry `id`: one component anywhere in its name, several as a chain of
// folders up from it whose last one starts the name, whose first one ends its folder's name, and whose
// others are whole names (an empty one stands for any name). ASCII case-insensitive.
bool pathEndsAt(const IndexStore& store, uint32_t id, const ByteSpan* components, int64_t count);

// One byte per entry of `store`: 1 for the entries whose path holds the components of a path that does
// not end in "/" (at least one, the last not empty): those the components end at, and everything
// below them.
std::unique_ptr<uint8_t[]> pathMatchMask(const IndexStore& store, const ByteSpan* components, int64_t count);

// Bytes every match of the anchored pattern must start with; empty when there are none to rely on.
std::string literalRegexPrefix(std::string_view pattern);

}  // namespace nuvra
