// Every length and alignment near the 16-byte block edges with the data flush against an
// inaccessible page: the kernels promise to read nothing outside their ranges, so a single byte of
// over-read (or under-read, with the start guarded) faults here. Results are checked against the
// scalar twins and against a match planted at the very last position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "NameArena.h"
#include "vorn_match.h"

namespace nuvra {
namespace {

using test::GuardedBuffer;
using test::NameArena;
using test::RandomText;
using Edge = GuardedBuffer::Edge;

constexpr Edge edges[] = {Edge::end, Edge::start};

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    return s;
}

// A haystack of `len` bytes whose last `needleLen` bytes are the only place the needle fits.
std::string haystackEndingIn(size_t len, std::string_view needle) {
    std::string hay(len - needle.size(), '#');
    for (size_t i = 0; i < hay.size(); ++i) hay[i] = "xY#_"[i % 4];
    return hay + std::string(needle);
}

TEST(MatchGuardedSweep, ContainsAndQualityReadOnlyTheirRanges) {
    const std::string alphabet = "qRsTuVwXyZ0123456789";
    for (Edge edge : edges) {
        for (size_t len = 0; len <= 100; ++len) {
            for (size_t needleLen = 0; needleLen <= std::min<size_t>(len + 1, 20); ++needleLen) {
                std::string needleText = alphabet.substr(0, std::min(needleLen, alphabet.size()));
                GuardedBuffer needle(lowered(needleText), edge);
                // Planted at the last start position, in upper and lower case.
                for (bool upper : {false, true}) {
                    std::string planted = upper ? needleText : lowered(needleText);
                    std::string hayText = needleLen <= len ? haystackEndingIn(len, planted) : std::string(len, 'x');
                    GuardedBuffer hay(hayText, edge);
                    SCOPED_TRACE("len " + std::to_string(len) + " needle " + std::to_string(needleLen));
                    for (uint32_t cs : {0u, 1u}) {
                        int expected = vorn_contains_scalar(hay.data(), len, needle.data(), needleLen, cs);
                        ASSERT_EQ(vorn_contains(hay.data(), len, needle.data(), needleLen, cs), expected);
                        if (needleLen <= len && (!cs || !upper)) {
                            ASSERT_EQ(expected, 1);
                        }
                        ASSERT_EQ(vorn_match_quality(hay.data(), len, needle.data(), needleLen, cs),
                                  vorn_match_quality_scalar(hay.data(), len, needle.data(), needleLen, cs));
                    }
                }
            }
        }
    }
}

TEST(MatchGuardedSweep, NameComparisonsReadOnlyTheirRanges) {
    RandomText text(7);
    for (Edge edge : edges) {
        for (size_t round = 0; round < 3000; ++round) {
            std::string a = text.name(round % 40), b = text.name(round % 40);
            if (round % 3 == 0) b = a.substr(0, text.below(a.size() + 1));
            GuardedBuffer left(a, edge), right(b, edge);
            const char* l = left.data();
            const char* r = right.data();
            int sign = vorn_name_compare(l, a.size(), r, b.size());
            ASSERT_EQ(vorn_name_compare(r, b.size(), l, a.size()), -sign);
            (void)vorn_has_prefix(l, a.size(), r, b.size(), 0);
            (void)vorn_has_suffix(l, a.size(), r, b.size(), 0);
            (void)vorn_equals(l, a.size(), r, b.size(), 1);
            // As a pattern the text gains stars and question marks.
            std::string patternText = b;
            for (char& c : patternText)
                if (c == '.' || c == '_') c = c == '.' ? '*' : '?';
            GuardedBuffer pattern(patternText, edge);
            (void)vorn_glob_match(pattern.data(), patternText.size(), l, a.size(), 0);
        }
    }
}

// The arena, the offset column, the needle and the output all end at guard pages; the output has
// exactly the room the results need, so a write past it faults too.
TEST(MatchGuardedSweep, ArenaKernelsStayInsideTheirColumns) {
    RandomText text(8);
    for (Edge edge : edges) {
        for (int round = 0; round < 400; ++round) {
            NameArena arena;
            const size_t count = 1 + text.below(40);
            for (size_t i = 0; i < count; ++i) arena.add(text.name(text.below(4) == 0 ? 40 : 10));
            // Plant the needle at the very end of the last name.
            const std::string needleText = "需z";
            arena.bytes += needleText;
            arena.offsets.back() = static_cast<uint32_t>(arena.bytes.size());
            const uint32_t n = arena.count();

            GuardedBuffer names(arena.bytes, edge);
            GuardedBuffer offsets(std::span<const uint32_t>(arena.offsets), edge);
            GuardedBuffer needle(needleText, edge);
            const uint32_t* off = offsets.as<uint32_t>();

            std::vector<uint32_t> expected(n);
            uint32_t resume = 0;
            expected.resize(vorn_scan_entries_scalar(arena.bytes.data(), arena.offsets.data(), 0, n, needleText.data(),
                                                     needleText.size(), 0, expected.data(), n, &resume));
            ASSERT_FALSE(expected.empty());
            ASSERT_EQ(expected.back(), n - 1);
            {
                GuardedBuffer out(expected.size() * sizeof(uint32_t), edge);
                uint64_t got = vorn_scan_entries(names.data(), off, 0, n, needle.data(), needleText.size(), 0,
                                                 out.as<uint32_t>(), expected.size(), &resume);
                ASSERT_EQ(std::vector<uint32_t>(out.as<uint32_t>(), out.as<uint32_t>() + got), expected);
            }

            std::vector<uint32_t> idList(n);
            for (uint32_t id = 0; id < n; ++id) idList[id] = id;
            GuardedBuffer ids(std::span<const uint32_t>(idList), edge);
            {
                GuardedBuffer out(n * sizeof(uint32_t), edge);
                uint64_t got = vorn_scan_candidates(ids.as<uint32_t>(), n, names.data(), off, needle.data(),
                                                    needleText.size(), 0, 1, out.as<uint32_t>());
                std::vector<uint32_t> want(n);
                want.resize(vorn_scan_candidates_scalar(idList.data(), n, arena.bytes.data(), arena.offsets.data(),
                                                        needleText.data(), needleText.size(), 0, 1, want.data()));
                ASSERT_EQ(std::vector<uint32_t>(out.as<uint32_t>(), out.as<uint32_t>() + got), want);
            }

            std::vector<uint8_t> columnBytes(n);
            for (auto& b : columnBytes) b = static_cast<uint8_t>(text.below(256));
            std::vector<uint32_t> times(n, 1000);
            GuardedBuffer flags(std::span<const uint8_t>(columnBytes), edge);
            GuardedBuffer kinds(std::span<const uint8_t>(columnBytes), edge);
            GuardedBuffer depths(std::span<const uint8_t>(columnBytes), edge);
            GuardedBuffer mtimes(std::span<const uint32_t>(times), edge);
            {
                GuardedBuffer scores(n * sizeof(int32_t), edge);
                vorn_score_name_batch(ids.as<uint32_t>(), n, names.data(), off, flags.as<uint8_t>(),
                                      kinds.as<uint8_t>(), depths.as<uint8_t>(), mtimes.as<uint32_t>(), needle.data(),
                                      needleText.size(), 0, 2000, scores.as<int32_t>());
                std::vector<int32_t> want(n);
                vorn_score_name_batch_scalar(idList.data(), n, arena.bytes.data(), arena.offsets.data(),
                                             columnBytes.data(), columnBytes.data(), columnBytes.data(), times.data(),
                                             needleText.data(), needleText.size(), 0, 2000, want.data());
                ASSERT_EQ(std::vector<int32_t>(scores.as<int32_t>(), scores.as<int32_t>() + n), want);
            }
            {
                GuardedBuffer out(n * sizeof(uint32_t), edge);
                GuardedBuffer mask(std::span<const uint8_t>(columnBytes), edge);
                (void)vorn_filter_entries(0, n, flags.as<uint8_t>(), kinds.as<uint8_t>(), 0xFFFFFFFFu,
                                          mask.as<uint8_t>(), out.as<uint32_t>());
            }
        }
    }
}

TEST(GuardedBufferTest, ReadingPastEitherEdgeFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer atEnd(std::string_view("abc"), Edge::end);
    GuardedBuffer atStart(std::string_view("abc"), Edge::start);
    EXPECT_EQ(atEnd.view(), "abc");
    EXPECT_EQ(atStart.view(), "abc");
    const volatile char* end = atEnd.data();
    const volatile char* start = atStart.data();
    EXPECT_DEATH((void)end[3], "");
    EXPECT_DEATH((void)start[-1], "");
}

}  // namespace
}  // namespace nuvra
