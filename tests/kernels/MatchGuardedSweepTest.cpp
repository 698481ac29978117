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

// Edge::end puts the page right after the last byte, so the start address moves with the length
// and many alignments get tried. Edge::start puts it right before the first byte, which catches a
// block load that begins too early.
constexpr Edge edges[] = {Edge::end, Edge::start};

// Sets bit 0x20 on A-Z alone, so 'Q' (0x51) becomes 'q' (0x71) while digits, punctuation and UTF-8
// bytes stay as they are. The tests lower their needles with it, because a case-insensitive kernel
// folds the name and expects the needle in lower case already. The argument is a copy, so the
// caller keeps the mixed-case text for planting.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    return s;
}

// A haystack of `len` bytes whose last `needleLen` bytes are the only place the needle fits.
std::string haystackEndingIn(size_t len, std::string_view needle) {
    // The needle must not be longer than `len`: the subtraction is unsigned and would wrap to a
    // huge size. Callers check this or bound their loops by it.
    std::string hay(len - needle.size(), '#');
    // The filler mixes lower case, upper case and punctuation but holds no q or Q. The planted
    // needles begin with that letter, so no match can start before the planted place even though x
    // and y do occur later in some needles.
    for (size_t i = 0; i < hay.size(); ++i) hay[i] = "xY#_"[i % 4];
    return hay + std::string(needle);
}

TEST(MatchGuardedSweep, ContainsAndQualityReadOnlyTheirRanges) {
    const std::string alphabet = "qRsTuVwXyZ0123456789";
    for (Edge edge : edges) {
        GuardedBuffer needle(4096, edge), hay(4096, edge);
        for (size_t len = 0; len <= 100; ++len) {
            // The bound len + 1 includes one needle that is a byte too long for the haystack, for
            // example lengths 0 and 1 at len 0. The cap of 20 is the size of the alphabet.
            for (size_t needleLen = 0; needleLen <= std::min<size_t>(len + 1, 20); ++needleLen) {
                std::string needleText = alphabet.substr(0, std::min(needleLen, alphabet.size()));
                needle.place(lowered(needleText));
                // Planted at the last start position, in upper and lower case.
                for (bool upper : {false, true}) {
                    std::string planted = upper ? needleText : lowered(needleText);
                    // A needle that does not fit cannot be planted, so the haystack becomes plain
                    // filler and only agreement between the two kernels is checked.
                    std::string hayText = needleLen <= len ? haystackEndingIn(len, planted) : std::string(len, 'x');
                    hay.place(hayText);
                    SCOPED_TRACE("len " + std::to_string(len) + " needle " + std::to_string(needleLen));
                    for (uint32_t cs : {0u, 1u}) {
                        // The scalar twin runs on the same guarded memory, so its own reads are
                        // held to the ranges too.
                        int expected = vorn_contains_scalar(hay.data(), len, needle.data(), needleLen, cs);
                        ASSERT_EQ(vorn_contains(hay.data(), len, needle.data(), needleLen, cs), expected);
                        // An upper-case plant in a case-sensitive search is left out of the fixed
                        // expectation. Planted "qR" is not "qr", yet the one-byte "q" is the same
                        // in both forms, so there the scalar answer alone decides. The empty
                        // needle is included and must count as found, even in an empty haystack.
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
        GuardedBuffer left(4096, edge), right(4096, edge), pattern(4096, edge);
        for (size_t round = 0; round < 3000; ++round) {
            std::string a = text.name(round % 40), b = text.name(round % 40);
            // Every third round makes `b` a prefix of `a`, possibly empty or the whole of it. Such
            // a pair agrees up to the end of the shorter name, which is where a comparison would
            // step over the edge; unrelated names can differ at an early byte and stop there.
            if (round % 3 == 0) b = a.substr(0, text.below(a.size() + 1));
            const char* l = left.place(a);
            const char* r = right.place(b);
            int sign = vorn_name_compare(l, a.size(), r, b.size());
            // Swapping the operands must flip the sign, and equal names give 0 both ways. The
            // other results in this loop are thrown away because only their memory accesses matter
            // here.
            ASSERT_EQ(vorn_name_compare(r, b.size(), l, a.size()), -sign);
            (void)vorn_has_prefix(l, a.size(), r, b.size(), 0);
            (void)vorn_has_suffix(l, a.size(), r, b.size(), 0);
            (void)vorn_equals(l, a.size(), r, b.size(), 1);
            // As a pattern the text gains stars and question marks.
            std::string patternText = b;
            // Each replacement is one byte for one byte, so the length is unchanged: "a_b.c"
            // becomes "a?b*c".
            for (char& c : patternText)
                if (c == '.' || c == '_') c = c == '.' ? '*' : '?';
            (void)vorn_glob_match(pattern.place(patternText), patternText.size(), l, a.size(), 0);
        }
    }
}

// The arena scan over one or two names of every total length up to a few 32-byte blocks, with a
// needle of every length planted at the very end of the arena, right before the guard page.
TEST(MatchGuardedSweep, ArenaScanEveryLengthAtTheGuard) {
    const auto variants = test::scanEntriesVariants();
    // The text has 37 bytes and needles stop at 36, which is longer than a 32-byte block and also
    // leaves out the closing q, so the first letter of the needle does not come back later in it.
    // The planted copy keeps its mixed case while the needle is lowered, so every hit depends on
    // folding.
    const std::string alphabet = "QrStUvWxYz0123456789abcdefghijklmnopq";
    for (Edge edge : edges) {
        GuardedBuffer names(4096, edge), offsets(4096, edge), needle(4096, edge), out(4096, edge);
        for (size_t len = 1; len <= 100; ++len) {
            for (size_t needleLen = 1; needleLen <= std::min<size_t>(len, 36); ++needleLen) {
                const std::string needleText = lowered(alphabet.substr(0, needleLen));
                const std::string hayText = haystackEndingIn(len, alphabet.substr(0, needleLen));
                // One name, and the same bytes split in two just before the planted needle.
                const size_t splits[] = {0, len - needleLen};
                for (size_t split : splits) {
                    std::vector<uint32_t> offsetList = {0};
                    // A split of 0 means one undivided name; adding it would create an empty first
                    // name. With len 10 and needle length 4 the split is 6, the offsets are {0, 6,
                    // 10}, n is 2 and the match belongs to id 1.
                    if (split > 0) offsetList.push_back(static_cast<uint32_t>(split));
                    offsetList.push_back(static_cast<uint32_t>(len));
                    const uint32_t n = static_cast<uint32_t>(offsetList.size() - 1);
                    const char* nameBytes = names.place(hayText);
                    const uint32_t* off = offsets.place(std::span<const uint32_t>(offsetList));
                    const char* needleBytes = needle.place(needleText);
                    for (const auto& v : variants) {
                        SCOPED_TRACE(std::string(v.label) + " len " + std::to_string(len) + " needle " +
                                     std::to_string(needleLen) + " split " + std::to_string(split));
                        // With a single name the right answer is id 0, so a slot that started at
                        // zero would pass even if the kernel never wrote it.
                        const uint32_t unset = 0xFFFFFFFFu;
                        uint32_t* slot = out.place(std::span<const uint32_t>(&unset, 1));
                        uint32_t resume = 0;
                        uint64_t got = v.fn(nameBytes, off, 0, n, needleBytes, needleLen, /*caseSensitive=*/0, slot,
                                            /*outCapacity=*/1, &resume);
                        ASSERT_EQ(got, 1u);
                        ASSERT_EQ(slot[0], n - 1);
                        // The output is full after the only match, yet the resume entry must still
                        // be n, since the match lies in the last name and the entry after it is
                        // the end of the range.
                        ASSERT_EQ(resume, n);
                    }
                }
            }
        }
    }
}

// The one-byte split at every name length and needle place, the last name flush against the guard:
// a short name's block load must not cross it.
TEST(MatchGuardedSweep, SplitByteEveryLengthAtTheGuard) {
    for (Edge edge : edges) {
        GuardedBuffer names(4096, edge), offsets(4096, edge), out(4096, edge);
        for (size_t len = 1; len <= 40; ++len) {
            for (size_t at = 0; at <= len; ++at) {  // at == len: nowhere
                std::string last(len, 'x');
                // The plant is upper case and the byte searched for is 'q', so a hit depends on
                // folding in the short-name path as well.
                if (at < len) last[at] = 'Q';
                // The optional first name "qq" holds the byte at its start and again inside. It
                // must be reported among the starts alone, so the inside count below does not grow
                // with it.
                for (const std::string& before : {std::string(), std::string("qq")}) {
                    const std::vector<uint32_t> offsetList =
                        before.empty() ? std::vector<uint32_t>{0, static_cast<uint32_t>(len)}
                                       : std::vector<uint32_t>{0, 2, static_cast<uint32_t>(2 + len)};
                    const uint32_t n = static_cast<uint32_t>(offsetList.size() - 1);
                    const char* nameBytes = names.place(before + last);
                    const uint32_t* off = offsets.place(std::span<const uint32_t>(offsetList));
                    // This call serves to reserve exactly n guarded slots; the offsets copied in
                    // are mere filler that the kernel may overwrite.
                    uint32_t* starts = out.place(std::span<const uint32_t>(offsetList.data(), n));
                    // A name appears at most once in this list, so two slots are enough for the
                    // one or two names of a round.
                    uint32_t inside[2] = {};
                    uint64_t insideCount = 0;
                    SCOPED_TRACE("len " + std::to_string(len) + " at " + std::to_string(at));
                    const uint64_t startCount =
                        vorn_split_byte(nameBytes, off, 0, n, 'q', /*caseSensitive=*/0, starts, inside, &insideCount);
                    // For "qq" followed by a name with Q at 0 there are two starts and nothing
                    // inside. For a lone name of length 5 with Q at 3 there are no starts and one
                    // inside, id 0. With `at` equal to `len` the last name adds to neither.
                    const uint64_t expectStarts = (before.empty() ? 0 : 1) + (at == 0 ? 1 : 0);
                    ASSERT_EQ(startCount, expectStarts);
                    ASSERT_EQ(insideCount, at > 0 && at < len ? 1u : 0u);
                    if (insideCount == 1) {
                        ASSERT_EQ(inside[0], n - 1);
                    }
                }
            }
        }
    }
}

// The arena, the offset column, the needle and the output all end at guard pages; the output has
// exactly the room the results need, so a write past it faults too.
TEST(MatchGuardedSweep, ArenaKernelsStayInsideTheirColumns) {
    RandomText text(8);
    const auto variants = test::scanEntriesVariants();
    constexpr size_t capacityBytes = 64 * 1024;
    for (Edge edge : edges) {
        GuardedBuffer names(capacityBytes, edge), offsets(capacityBytes, edge), needle(capacityBytes, edge),
            ids(capacityBytes, edge), out(capacityBytes, edge), flags(capacityBytes, edge), kinds(capacityBytes, edge),
            depths(capacityBytes, edge), mtimes(capacityBytes, edge), mask(capacityBytes, edge);
        for (int round = 0; round < 400; ++round) {
            NameArena arena;
            // At least one name is needed, because the needle is appended to the last one and the
            // final offset is then moved.
            const size_t count = 1 + text.below(40);
            for (size_t i = 0; i < count; ++i) arena.add(text.name(text.below(4) == 0 ? 40 : 10));
            // Plant the needle at the very end of the last name.
            const std::string needleText = "需z";
            arena.bytes += needleText;
            // Moving the closing offset makes the appended bytes part of the last name. Without
            // this they would lie outside every name and the last id would not have to match.
            arena.offsets.back() = static_cast<uint32_t>(arena.bytes.size());
            const uint32_t n = arena.count();

            const char* nameBytes = names.place(arena.bytes);
            const uint32_t* off = offsets.place(std::span<const uint32_t>(arena.offsets));
            const char* needleBytes = needle.place(needleText);
            // Outputs get exactly the room their results need, so a write past it faults too.
            auto outputOf = [&out](size_t items) {
                // Each call places fresh zeros in the same buffer, so a result has to be compared
                // before the next one is requested.
                const std::vector<uint32_t> zeros(items);
                return out.place(std::span<const uint32_t>(zeros));
            };

            std::vector<uint32_t> expected(n);
            uint32_t resume = 0;
            // The scalar scan reads the plain copy of the arena and writes into `expected` first;
            // its return value then trims the vector to the ids found.
            expected.resize(vorn_scan_entries_scalar(arena.bytes.data(), arena.offsets.data(), 0, n, needleText.data(),
                                                     needleText.size(), 0, expected.data(), n, &resume));
            ASSERT_FALSE(expected.empty());
            // The planted needle makes the last name a certain match, so the comparisons below
            // cannot pass on an empty list.
            ASSERT_EQ(expected.back(), n - 1);
            for (const auto& v : variants) {
                uint32_t* result = outputOf(expected.size());
                uint64_t got =
                    v.fn(nameBytes, off, 0, n, needleBytes, needleText.size(), 0, result, expected.size(), &resume);
                ASSERT_EQ(std::vector<uint32_t>(result, result + got), expected) << v.label;
            }

            std::vector<uint32_t> idList(n);
            for (uint32_t id = 0; id < n; ++id) idList[id] = id;
            const uint32_t* idArray = ids.place(std::span<const uint32_t>(idList));
            {
                // Candidates get a slot for every id, since the call also keeps non-ASCII names
                // that do not match and could therefore keep them all.
                uint32_t* result = outputOf(n);
                uint64_t got =
                    vorn_scan_candidates(idArray, n, nameBytes, off, needleBytes, needleText.size(), 0, 1, result);
                std::vector<uint32_t> want(n);
                want.resize(vorn_scan_candidates_scalar(idList.data(), n, arena.bytes.data(), arena.offsets.data(),
                                                        needleText.data(), needleText.size(), 0, 1, want.data()));
                ASSERT_EQ(std::vector<uint32_t>(result, result + got), want);
            }

            // One random column stands in for flags, kinds, depths and the mask, so bytes with
            // unexpected bit combinations reach each of them. Each use has its own guarded copy.
            std::vector<uint8_t> columnBytes(n);
            for (auto& byte : columnBytes) byte = static_cast<uint8_t>(text.below(256));
            // Times of 1000 against a current time of 2000 give every name an age of 1000 seconds.
            const std::vector<uint32_t> times(n, 1000);
            const uint8_t* flagColumn = flags.place(std::span<const uint8_t>(columnBytes));
            const uint8_t* kindColumn = kinds.place(std::span<const uint8_t>(columnBytes));
            const uint8_t* depthColumn = depths.place(std::span<const uint8_t>(columnBytes));
            const uint32_t* timeColumn = mtimes.place(std::span<const uint32_t>(times));
            {
                // Viewing uint32_t storage as int32_t is allowed by the aliasing rules, which
                // permit the signed counterpart of a type.
                auto* scores = reinterpret_cast<int32_t*>(outputOf(n));
                vorn_score_name_batch(idArray, n, nameBytes, off, flagColumn, kindColumn, depthColumn, timeColumn,
                                      needleBytes, needleText.size(), 0, 2000, scores);
                std::vector<int32_t> want(n);
                vorn_score_name_batch_scalar(idList.data(), n, arena.bytes.data(), arena.offsets.data(),
                                             columnBytes.data(), columnBytes.data(), columnBytes.data(), times.data(),
                                             needleText.data(), needleText.size(), 0, 2000, want.data());
                ASSERT_EQ(std::vector<int32_t>(scores, scores + n), want);
            }
            const uint8_t* maskColumn = mask.place(std::span<const uint8_t>(columnBytes));
            (void)vorn_filter_entries(0, n, flagColumn, kindColumn, 0xFFFFFFFFu, maskColumn, outputOf(n));
        }
    }
}

// The sweeps prove something only if a stray read really faults. This test checks that for the
// byte just after the data and the byte just before it.
TEST(GuardedBufferTest, ReadingPastEitherEdgeFaults) {
    // The threadsafe style runs the test program again for each death check instead of continuing
    // in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer atEnd(std::string_view("abc"), Edge::end);
    GuardedBuffer atStart(std::string_view("abc"), Edge::start);
    EXPECT_EQ(atEnd.view(), "abc");
    EXPECT_EQ(atStart.view(), "abc");
    // Without volatile the compiler could drop a load whose value is discarded, and the child
    // would then survive.
    const volatile char* end = atEnd.data();
    const volatile char* start = atStart.data();
    // Index 3 is the first byte after "abc". The empty pattern accepts whatever the dying process
    // prints.
    EXPECT_DEATH((void)end[3], "");
    EXPECT_DEATH((void)start[-1], "");
}

}  // namespace
}  // namespace nuvra
