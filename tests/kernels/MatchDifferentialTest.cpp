// The vector kernels against their scalar twins on random inputs. The alphabet is small so that
// needles occur often, in both cases, next to separators and inside multi-byte characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "NameArena.h"
#include "vorn_match.h"

namespace nuvra {
namespace {

using test::NameArena;
using test::RandomText;

TEST(MatchDifferential, ContainsAgreesWithScalar) {
    RandomText text(1);
    for (int round = 0; round < 20000; ++round) {
        std::string hay = text.name(round % 2 ? 120 : 30);
        uint32_t caseSensitive = text.below(2);
        std::string needle = text.needle(hay, !caseSensitive, 12);
        ASSERT_EQ(vorn_contains(hay.data(), hay.size(), needle.data(), needle.size(), caseSensitive),
                  vorn_contains_scalar(hay.data(), hay.size(), needle.data(), needle.size(), caseSensitive))
            << "'" << hay << "' / '" << needle << "' cs=" << caseSensitive;
    }
}

TEST(MatchDifferential, MatchQualityAgreesWithScalar) {
    RandomText text(2);
    for (int round = 0; round < 20000; ++round) {
        // Half of the names are long enough for the vector path.
        std::string name = text.name(round % 2 ? 150 : 40);
        uint32_t caseSensitive = text.below(2);
        std::string needle = text.needle(name, !caseSensitive, 10);
        ASSERT_EQ(vorn_match_quality(name.data(), name.size(), needle.data(), needle.size(), caseSensitive),
                  vorn_match_quality_scalar(name.data(), name.size(), needle.data(), needle.size(), caseSensitive))
            << "'" << name << "' / '" << needle << "' cs=" << caseSensitive;
    }
}

// Every start position of every name length around the block widths (8 and 16 starts, the last block
// moved back to end at the last start): a word-start occurrence at p, with or without an inner one
// before it, must be graded and found exactly as byte by byte.
TEST(MatchDifferential, QualityAndContainsAgreeAtEveryStartNearBlockEdges) {
    for (const std::string needle : {"a", "ab", "abc", "abcde"}) {
        for (size_t len = needle.size(); len <= 48; ++len) {
            for (size_t p = 0; p + needle.size() <= len; ++p) {
                for (int variant = 0; variant < 4; ++variant) {
                    std::string name(len, 'x');
                    name.replace(p, needle.size(), variant & 1 ? "AB" + needle.substr(2 % needle.size()) : needle);
                    name.resize(len, 'x');
                    if (p > 0) name[p - 1] = variant & 2 ? '_' : 'x';
                    if (p > 2 && variant == 3) name[1] = 'a';
                    SCOPED_TRACE("'" + name + "' / '" + needle + "'");
                    for (uint32_t cs : {0u, 1u}) {
                        ASSERT_EQ(vorn_match_quality(name.data(), len, needle.data(), needle.size(), cs),
                                  vorn_match_quality_scalar(name.data(), len, needle.data(), needle.size(), cs));
                        ASSERT_EQ(vorn_contains(name.data(), len, needle.data(), needle.size(), cs),
                                  vorn_contains_scalar(name.data(), len, needle.data(), needle.size(), cs));
                    }
                }
            }
        }
    }
}

// Every byte before an occurrence, against occurrences starting with each kind of byte the grade
// looks at (letters of both cases and range ends, digits, a lead byte), inside names long enough for
// both block widths and for the first, middle and last block: the vector grading of word starts
// decides all lanes at once and must agree with the scalar twin for every pair.
TEST(MatchDifferential, QualityAgreesForEveryByteBeforeAnOccurrence) {
    for (const std::string start : {"a", "A", "z", "Z", "0", "9", "\xC3\xA9"}) {
        std::string needle = start;
        if (start.size() == 1 && start[0] >= 'A' && start[0] <= 'Z') needle[0] = static_cast<char>(start[0] | 0x20);
        for (size_t len : {12u, 24u, 40u}) {
            for (size_t p : {size_t{1}, size_t{7}, size_t{9}, len - start.size()}) {
                for (int before = 0; before < 256; ++before) {
                    std::string name(len, 'x');
                    name.replace(p, start.size(), start);
                    name[p - 1] = static_cast<char>(before);
                    for (uint32_t cs : {0u, 1u}) {
                        ASSERT_EQ(vorn_match_quality(name.data(), len, needle.data(), needle.size(), cs),
                                  vorn_match_quality_scalar(name.data(), len, needle.data(), needle.size(), cs))
                            << "before " << before << " start '" << start << "' at " << p << " of " << len;
                    }
                }
            }
        }
    }
}

NameArena randomArena(RandomText& text, size_t count) {
    NameArena arena;
    for (size_t i = 0; i < count; ++i) arena.add(text.name(text.below(8) == 0 ? 60 : 12));
    return arena;
}

struct Chunk {
    std::vector<uint32_t> ids;
    uint32_t resume;
    bool operator==(const Chunk&) const = default;
};

std::vector<Chunk> scanInChunks(test::ScanEntriesFn fn, const NameArena& arena, uint32_t first, uint32_t end,
                                const std::string& needle, uint32_t caseSensitive, uint64_t capacity) {
    std::vector<Chunk> chunks;
    std::vector<uint32_t> out(capacity);
    while (true) {
        uint32_t resume = 0;
        uint64_t n = fn(arena.bytes.data(), arena.offsets.data(), first, end, needle.data(), needle.size(),
                        caseSensitive, out.data(), capacity, &resume);
        chunks.push_back({std::vector<uint32_t>(out.begin(), out.begin() + n), resume});
        if (resume == end || chunks.size() > arena.count() + 2) break;
        first = resume;
    }
    return chunks;
}

TEST(MatchDifferential, ScanEntriesAgreesWithScalarChunkByChunk) {
    RandomText text(3);
    const auto variants = test::scanEntriesVariants();
    for (int round = 0; round < 3000; ++round) {
        NameArena arena = randomArena(text, text.below(200));
        uint32_t first = static_cast<uint32_t>(text.below(arena.count() + 1));
        uint32_t end = first + static_cast<uint32_t>(text.below(arena.count() - first + 1));
        uint32_t caseSensitive = text.below(2);
        std::string needle = text.needle(arena.bytes, !caseSensitive, 6);
        uint64_t capacity = text.below(3) == 0 ? arena.count() + 1 : 1 + text.below(5);
        auto scalar = scanInChunks(vorn_scan_entries_scalar, arena, first, end, needle, caseSensitive, capacity);
        for (const auto& v : variants) {
            auto vector = scanInChunks(v.fn, arena, first, end, needle, caseSensitive, capacity);
            ASSERT_EQ(vector.size(), scalar.size()) << v.label << " needle '" << needle << "' round " << round;
            for (size_t k = 0; k < vector.size(); ++k) {
                ASSERT_EQ(vector[k].ids, scalar[k].ids)
                    << v.label << " needle '" << needle << "' round " << round << " chunk " << k;
                ASSERT_EQ(vector[k].resume, scalar[k].resume) << v.label << " round " << round << " chunk " << k;
            }
        }
    }
}

// One-byte needles split by where they stand, over random ranges: names of every length, the needle
// first, inside, in both cases and nowhere.
TEST(MatchDifferential, SplitByteAgreesWithScalar) {
    RandomText text(9);
    for (int round = 0; round < 3000; ++round) {
        NameArena arena = randomArena(text, text.below(200));
        const uint32_t first = static_cast<uint32_t>(text.below(arena.count() + 1));
        const uint32_t end = first + static_cast<uint32_t>(text.below(arena.count() - first + 1));
        const uint32_t caseSensitive = text.below(2);
        const std::string needle = text.needle(arena.bytes, !caseSensitive, 1);
        if (needle.size() != 1) continue;
        const uint8_t byte = static_cast<uint8_t>(needle[0]);
        std::vector<uint32_t> starts(end - first), inside(end - first), scalarStarts(end - first),
            scalarInside(end - first);
        uint64_t insideCount = 0, scalarInsideCount = 0;
        starts.resize(vorn_split_byte(arena.bytes.data(), arena.offsets.data(), first, end, byte, caseSensitive,
                                      starts.data(), inside.data(), &insideCount));
        inside.resize(insideCount);
        scalarStarts.resize(vorn_split_byte_scalar(arena.bytes.data(), arena.offsets.data(), first, end, byte,
                                                   caseSensitive, scalarStarts.data(), scalarInside.data(),
                                                   &scalarInsideCount));
        scalarInside.resize(scalarInsideCount);
        ASSERT_EQ(starts, scalarStarts) << "needle '" << needle << "' round " << round;
        ASSERT_EQ(inside, scalarInside) << "needle '" << needle << "' round " << round;
        // Together they are the arena scan's answer.
        std::vector<uint32_t> both(end - first + 1);
        uint32_t resume = 0;
        both.resize(vorn_scan_entries_scalar(arena.bytes.data(), arena.offsets.data(), first, end, needle.data(), 1,
                                             caseSensitive, both.data(), both.size(), &resume));
        std::vector<uint32_t> joined = starts;
        joined.insert(joined.end(), inside.begin(), inside.end());
        std::sort(joined.begin(), joined.end());
        ASSERT_EQ(joined, both) << "needle '" << needle << "' round " << round;
    }
}

// The prefix listing turns most names away by their first byte alone; it must keep exactly the names
// the whole comparison keeps: needles of one to three bytes, either case, letters and not, over names
// of every length, the empty one too.
TEST(MatchDifferential, ListPrefixesAgreesWithTheWholeComparison) {
    RandomText text(12);
    for (int round = 0; round < 3000; ++round) {
        NameArena arena = randomArena(text, text.below(200));
        arena.add("");
        const uint32_t first = static_cast<uint32_t>(text.below(arena.count() + 1));
        const uint32_t end = first + static_cast<uint32_t>(text.below(arena.count() - first + 1));
        const uint32_t caseSensitive = text.below(2);
        const std::string needle = text.needle(arena.bytes, !caseSensitive, 1 + text.below(3));
        std::vector<uint32_t> listed(end - first + 1), expected;
        listed.resize(vorn_list_prefixes(arena.bytes.data(), arena.offsets.data(), first, end, needle.data(),
                                         needle.size(), caseSensitive, listed.data()));
        for (uint32_t id = first; id < end; ++id) {
            const std::string_view name = arena.name(id);
            if (!needle.empty() &&
                vorn_has_prefix(name.data(), name.size(), needle.data(), needle.size(), caseSensitive))
                expected.push_back(id);
        }
        ASSERT_EQ(listed, expected) << "needle '" << needle << "' round " << round;
    }
}

TEST(MatchDifferential, ScanCandidatesAgreesWithScalar) {
    RandomText text(4);
    for (int round = 0; round < 3000; ++round) {
        NameArena arena = randomArena(text, 1 + text.below(100));
        std::vector<uint32_t> ids;
        for (uint32_t id = 0; id < arena.count(); ++id)
            if (text.below(3) != 0) ids.push_back(id);
        uint32_t caseSensitive = text.below(2);
        int32_t keepNonAscii = static_cast<int32_t>(text.below(2));
        std::string needle = text.needle(arena.bytes, !caseSensitive, 6);
        std::vector<uint32_t> vector(ids.size()), scalar(ids.size());
        vector.resize(vorn_scan_candidates(ids.data(), ids.size(), arena.bytes.data(), arena.offsets.data(),
                                           needle.data(), needle.size(), caseSensitive, keepNonAscii, vector.data()));
        scalar.resize(vorn_scan_candidates_scalar(ids.data(), ids.size(), arena.bytes.data(), arena.offsets.data(),
                                                  needle.data(), needle.size(), caseSensitive, keepNonAscii,
                                                  scalar.data()));
        ASSERT_EQ(vector, scalar) << "needle '" << needle << "' round " << round;
    }
}

// A name lacking the needle is kept for its alternates only by a byte of 0x80 or more: one such byte
// at every position of every length around the 8-byte steps, and none at all.
TEST(MatchDifferential, ScanCandidatesFindsANonAsciiByteAnywhere) {
    NameArena arena;
    for (size_t len = 0; len <= 40; ++len)
        for (size_t p = 0; p <= len; ++p) {
            std::string name(len, 'x');
            if (p < len) name[p] = static_cast<char>(0xE6);
            arena.add(name);
        }
    std::vector<uint32_t> ids(arena.count());
    for (uint32_t id = 0; id < arena.count(); ++id) ids[id] = id;
    const std::string needle = "q";
    std::vector<uint32_t> vector(ids.size()), scalar(ids.size());
    vector.resize(vorn_scan_candidates(ids.data(), ids.size(), arena.bytes.data(), arena.offsets.data(), needle.data(),
                                       needle.size(), 0, 1, vector.data()));
    scalar.resize(vorn_scan_candidates_scalar(ids.data(), ids.size(), arena.bytes.data(), arena.offsets.data(),
                                              needle.data(), needle.size(), 0, 1, scalar.data()));
    EXPECT_EQ(vector, scalar);
    EXPECT_EQ(vector.size(), arena.count() - 41);  // all but the one name of each length without it
}

TEST(MatchDifferential, ScoreNameBatchAgreesWithScalar) {
    RandomText text(5);
    constexpr uint32_t now = 1'700'000'000;
    for (int round = 0; round < 2000; ++round) {
        NameArena arena = randomArena(text, 1 + text.below(100));
        const size_t count = arena.count();
        std::vector<uint8_t> flags(count), kinds(count), depths(count);
        std::vector<uint32_t> mtimes(count), ids(count);
        for (uint32_t id = 0; id < count; ++id) {
            ids[id] = static_cast<uint32_t>(count - 1 - id);  // any order
            flags[id] = static_cast<uint8_t>(text.below(256));
            kinds[id] = static_cast<uint8_t>(text.below(9));
            depths[id] = static_cast<uint8_t>(text.below(40));
            // Around every recency boundary, and in the future.
            static constexpr uint32_t marks[] = {0, 86400, 604800, 2592000, 31536000};
            mtimes[id] = now - marks[text.below(5)] + static_cast<uint32_t>(text.below(3)) - 1;
        }
        uint32_t caseSensitive = text.below(2);
        std::string needle = text.needle(arena.bytes, !caseSensitive, 6);
        std::vector<int32_t> vector(count), scalar(count);
        vorn_score_name_batch(ids.data(), count, arena.bytes.data(), arena.offsets.data(), flags.data(), kinds.data(),
                              depths.data(), mtimes.data(), needle.data(), needle.size(), caseSensitive, now,
                              vector.data());
        vorn_score_name_batch_scalar(ids.data(), count, arena.bytes.data(), arena.offsets.data(), flags.data(),
                                     kinds.data(), depths.data(), mtimes.data(), needle.data(), needle.size(),
                                     caseSensitive, now, scalar.data());
        ASSERT_EQ(vector, scalar) << "needle '" << needle << "' round " << round;

        // In two halves with a floor: the same kernel pair, each name graded by one half at most, every
        // skipped one that holds the needle truly below the floor or graded by the other half.
        const int32_t floor = static_cast<int32_t>(text.below(1200)) - 200;
        std::vector<int32_t> halves[2];
        for (uint32_t prefixes : {0u, 1u}) {
            std::vector<int32_t> vectorHalf(count), scalarHalf(count);
            vorn_score_name_floor(ids.data(), count, arena.bytes.data(), arena.offsets.data(), flags.data(),
                                  kinds.data(), depths.data(), mtimes.data(), needle.data(), needle.size(),
                                  caseSensitive, now, floor, prefixes, vectorHalf.data());
            vorn_score_name_floor_scalar(ids.data(), count, arena.bytes.data(), arena.offsets.data(), flags.data(),
                                         kinds.data(), depths.data(), mtimes.data(), needle.data(), needle.size(),
                                         caseSensitive, now, floor, prefixes, scalarHalf.data());
            ASSERT_EQ(vectorHalf, scalarHalf) << "needle '" << needle << "' floor " << floor << " round " << round;
            halves[prefixes] = vectorHalf;
        }
        for (size_t k = 0; k < count; ++k) {
            const int32_t rest = halves[0][k], prefixed = halves[1][k];
            ASSERT_TRUE(rest == VORN_SCORE_SKIPPED || prefixed == VORN_SCORE_SKIPPED);
            const int32_t graded = rest != VORN_SCORE_SKIPPED ? rest : prefixed;
            if (graded != VORN_SCORE_SKIPPED) {
                ASSERT_EQ(graded, scalar[k]);
            } else if (scalar[k] > VORN_SCORE_SKIPPED) {
                ASSERT_LT(scalar[k], floor) << "needle '" << needle << "' round " << round;
            }
            // The bound a whole stage is skipped by holds for every name that is not a prefix match.
            if (prefixed == VORN_SCORE_SKIPPED && scalar[k] > VORN_SCORE_SKIPPED) {
                ASSERT_LE(scalar[k], VORN_SCORE_INSIDE_MAX) << "'" << arena.name(ids[k]) << "' needle '" << needle << "'";
            }
        }
    }
}

}  // namespace
}  // namespace nuvra
