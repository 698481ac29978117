// Known answers for the matching kernels. Each vector kernel and its scalar twin must give the same
// stated answer, which catches a constant or rule that both copies got wrong the same way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NameArena.h"
#include "vorn_match.h"

namespace nuvra {
namespace {

using test::NameArena;

using ContainsFn = int (*)(const char*, uint64_t, const char*, uint64_t, uint32_t);
using QualityFn = int (*)(const char*, uint64_t, const char*, uint64_t, uint32_t);
using ScanCandidatesFn = uint64_t (*)(const uint32_t*, uint64_t, const char*, const uint32_t*, const char*, uint64_t,
                                      uint32_t, int32_t, uint32_t*);
using ScoreFn = void (*)(const uint32_t*, uint64_t, const char*, const uint32_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const uint32_t*, const char*, uint64_t, uint32_t, uint32_t, int32_t*);

// Pairs a kernel with the name shown in failure messages. The type parameter is the full function
// signature, so a vector kernel and its scalar twin can share a table only while their parameters
// agree.
template <typename Fn>
struct Variant {
    const char* label;
    Fn fn;
};
constexpr Variant<ContainsFn> containsVariants[] = {{"vector", vorn_contains}, {"scalar", vorn_contains_scalar}};
constexpr Variant<QualityFn> qualityVariants[] = {{"vector", vorn_match_quality},
                                                  {"scalar", vorn_match_quality_scalar}};
constexpr Variant<ScanCandidatesFn> scanCandidatesVariants[] = {{"vector", vorn_scan_candidates},
                                                                {"scalar", vorn_scan_candidates_scalar}};
constexpr Variant<ScoreFn> scoreVariants[] = {{"vector", vorn_score_name_batch},
                                              {"scalar", vorn_score_name_batch_scalar}};
using FloorFn = void (*)(const uint32_t*, uint64_t, const char*, const uint32_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const uint32_t*, const char*, uint64_t, uint32_t, uint32_t, int32_t, uint32_t,
                         int32_t*);
// The floor kernels take two more arguments than the plain scorers, the floor and the prefix
// switch, and so need a function type of their own.
constexpr Variant<FloorFn> floorVariants[] = {{"vector", vorn_score_name_floor},
                                              {"scalar", vorn_score_name_floor_scalar}};

// ASCII letters in the needles and patterns used with this value are lower case, since the kernels
// fold the name's side.
constexpr uint32_t insensitive = 0;
constexpr uint32_t sensitive = 1;

// ---- substring search -------------------------------------------------------------------------

struct ContainsCase {
    // The haystack owns its bytes because several cases build it by concatenation, and a view of
    // such a temporary would dangle. Needles are literals, so a view is enough for them.
    std::string haystack;
    std::string_view needle;
    uint32_t caseSensitive;
    bool expected;
};

TEST(MatchKnownAnswer, Contains) {
    // The 40 filler bytes put the match past the first two 16-byte blocks, with the needle at
    // offset 40 of 46 and "xneedle" at 39.
    const std::string longTail = std::string(40, 'x') + "Needle";
    // A fold that set bit 0x20 without a range check would turn "[" (0x5B) into "{" (0x7B) and "@"
    // (0x40) into a backtick (0x60), and so report a false match. É and é differ in their second
    // UTF-8 byte (0x89 and 0xA9) and are not folded, so "École" fails on that letter alone, while
    // "éCOLE" matches because only its ASCII letters differ.
    const ContainsCase cases[] = {
        {.haystack = "Hello World", .needle = "o w", .caseSensitive = insensitive, .expected = true},
        {.haystack = "Hello World", .needle = "o w", .caseSensitive = sensitive, .expected = false},
        {.haystack = "Hello World", .needle = "o W", .caseSensitive = sensitive, .expected = true},
        {.haystack = "abc", .needle = "", .caseSensitive = sensitive, .expected = true},
        {.haystack = "", .needle = "", .caseSensitive = insensitive, .expected = true},
        {.haystack = "ab", .needle = "abc", .caseSensitive = insensitive, .expected = false},
        {.haystack = longTail, .needle = "needle", .caseSensitive = insensitive, .expected = true},
        {.haystack = longTail, .needle = "needle", .caseSensitive = sensitive, .expected = false},
        {.haystack = longTail, .needle = "xneedle", .caseSensitive = insensitive, .expected = true},
        // First and last bytes agree in every block, the middle never does.
        {.haystack = std::string(64, 'a'), .needle = "aba", .caseSensitive = sensitive, .expected = false},
        // Folding is for A-Z of the name only: "[" (0x5B) and "@" (0x40) sit just outside it.
        // (placed first, inside the vector blocks rather than the byte-wise tail).
        {.haystack = "[@" + std::string(20, '.'), .needle = "{`", .caseSensitive = insensitive, .expected = false},
        {.haystack = "ÉCOLE" + std::string(20, '.'),
         .needle = "école",
         .caseSensitive = insensitive,
         .expected = false},
        {.haystack = "École" + std::string(20, '.'),
         .needle = "école",
         .caseSensitive = insensitive,
         .expected = false},
        {.haystack = "éCOLE" + std::string(20, '.'), .needle = "école", .caseSensitive = insensitive, .expected = true},
        {.haystack = "Z@[" + std::string(20, '.'), .needle = "z@[", .caseSensitive = insensitive, .expected = true},
    };
    for (const auto& v : containsVariants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.label) + " '" + c.haystack + "' / '" + std::string(c.needle) + "'");
            // The kernels return an int, so the result is reduced to zero or non-zero before it is
            // compared with the bool.
            EXPECT_EQ(
                v.fn(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size(), c.caseSensitive) != 0,
                c.expected);
        }
    }
}

// ---- candidate generation ---------------------------------------------------------------------

struct ScanEntriesCase {
    const char* label;
    NameArena arena;
    uint32_t first;
    // Because 0 stands for the whole arena, an empty range has to be written with a non-zero end,
    // as in the case that runs from 1 to 1.
    uint32_t end;  // 0 means the whole arena
    std::string_view needle;
    uint32_t caseSensitive;
    // Ids appear in ascending order, each at most once however many times the needle occurs in the
    // name.
    std::vector<uint32_t> expected;
};

TEST(MatchKnownAnswer, ScanEntries) {
    // Names are stored back to back with no separator, so "ab" and "cd" lie in memory as "abcd"
    // with offsets {0, 2, 4}, and the "bc" found at byte 1 crosses offset 2. In "abcbc" the hit at
    // 1 is rejected but the one at 3 lies wholly in name 1, so the search must go on after a
    // rejection. Among the long names, "targe" and the following "t" form another false hit across
    // a boundary.
    const ScanEntriesCase cases[] = {
        {.label = "a match straddling two names does not count",
         .arena = {"ab", "cd"},
         .first = 0,
         .end = 0,
         .needle = "bc",
         .caseSensitive = sensitive,
         .expected = {}},
        {.label = "after a straddling match the same name can still match",
         .arena = {"ab", "cbc"},
         .first = 0,
         .end = 0,
         .needle = "bc",
         .caseSensitive = sensitive,
         .expected = {1}},
        {.label = "each entry once, empty names never",
         .arena = {"", "aaa", "", "baa", ""},
         .first = 0,
         .end = 0,
         .needle = "a",
         .caseSensitive = sensitive,
         .expected = {1, 3}},
        {.label = "empty needle reports every non-empty name",
         .arena = {"", "x", "", "y"},
         .first = 0,
         .end = 0,
         .needle = "",
         .caseSensitive = insensitive,
         .expected = {1, 3}},
        {.label = "case folding of the names",
         .arena = {"README", "notes", "ReadMe.md"},
         .first = 0,
         .end = 0,
         .needle = "readme",
         .caseSensitive = insensitive,
         .expected = {0, 2}},
        {.label = "case-sensitive",
         .arena = {"README", "notes", "ReadMe.md", "readme"},
         .first = 0,
         .end = 0,
         .needle = "readme",
         .caseSensitive = sensitive,
         .expected = {3}},
        {.label = "sub-range excludes names and matches across its edges",
         .arena = {"xy", "ax", "ya", "ay", "az"},
         .first = 1,
         .end = 4,
         .needle = "ya",
         .caseSensitive = sensitive,
         .expected = {2}},
        {.label = "empty range",
         .arena = {"a", "a"},
         .first = 1,
         .end = 1,
         .needle = "a",
         .caseSensitive = sensitive,
         .expected = {}},
        {.label = "long names take the vector path",
         .arena = {std::string(100, 'q'), std::string(37, 'q') + "Target" + std::string(50, 'q'), "target",
                   std::string(70, 'q') + "targe", std::string("t").append(30, 'q')},
         .first = 0,
         .end = 0,
         .needle = "target",
         .caseSensitive = insensitive,
         .expected = {1, 2}},
    };
    for (const auto& v : test::scanEntriesVariants()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.label) + ": " + c.label);
            uint32_t end = c.end == 0 ? c.arena.count() : c.end;
            // One slot more than there are names means the output can never fill up, so the scan
            // has to reach the end of its range.
            std::vector<uint32_t> out(c.arena.count() + 1);
            // A value that no case expects shows whether the kernel really stores the resume
            // entry, also when the range is empty or nothing matches.
            uint32_t resume = 12345;
            uint64_t n = v.fn(c.arena.bytes.data(), c.arena.offsets.data(), c.first, end, c.needle.data(),
                              c.needle.size(), c.caseSensitive, out.data(), out.size(), &resume);
            // The returned count decides how much of the output is valid, so the rest is cut off
            // before comparing.
            out.resize(n);
            EXPECT_EQ(out, c.expected);
            EXPECT_EQ(resume, end);
        }
    }
}

// Checks the paging contract with room for a single id: each call continues from the entry the
// previous one reported, and together they must yield every match once, in order.
TEST(MatchKnownAnswer, ScanEntriesResumesAfterAFullOutput) {
    const NameArena arena{"xa", "b", "ya", "za"};
    for (const auto& v : test::scanEntriesVariants()) {
        SCOPED_TRACE(v.label);
        uint32_t out[1];
        uint32_t resume = 0;
        std::vector<std::pair<uint64_t, uint32_t>> steps;
        std::vector<uint32_t> found;
        // There is no increment here; the loop advances through `resume` alone. From 0 it finds id
        // 0 and resumes at 1, from 1 it passes over "b", finds id 2 and resumes at 3, and from 3
        // it finds id 3 and resumes at 4, which ends the loop.
        for (uint32_t first = 0; first < arena.count();) {
            uint64_t n = v.fn(arena.bytes.data(), arena.offsets.data(), first, arena.count(), "a", 1, sensitive, out,
                              /*outCapacity=*/1, &resume);
            ASSERT_LE(n, 1u);
            // A call may return nothing when no match is left in the range, and then out[0] would
            // still hold an older id.
            if (n) found.push_back(out[0]);
            steps.emplace_back(n, resume);
            first = resume;
        }
        EXPECT_EQ(found, (std::vector<uint32_t>{0, 2, 3}));
        // The resume entry is the one after the id just written; the last full output ends the range.
        EXPECT_EQ(steps, (std::vector<std::pair<uint64_t, uint32_t>>{{1, 1}, {1, 3}, {1, 4}}));
    }
}

// With zero capacity the output pointer may be null, because nothing is written. The resume entry
// comes back as the first entry of the range, so a caller that repeats the call without making
// room would not advance.
TEST(MatchKnownAnswer, ScanEntriesWithNoRoomMakesNoProgress) {
    const NameArena arena{"a", "a"};
    for (const auto& v : test::scanEntriesVariants()) {
        uint32_t resume = 99;
        EXPECT_EQ(v.fn(arena.bytes.data(), arena.offsets.data(), 0, 2, "a", 1, sensitive, nullptr, 0, &resume), 0u)
            << v.label;
        EXPECT_EQ(resume, 0u) << v.label;
    }
}

TEST(MatchKnownAnswer, FilterEntries) {
    // This is one bit of the flags byte. Entry 0 carries a different bit and must not be filtered
    // out for it.
    constexpr uint8_t deleted = 8;
    //                        id: 0  1        2  3  4   5
    const uint8_t flags[] = {1, deleted, 0, 0, 0, 0};
    // The last entry holds 35, and 35 & 31 is 3, so it passes wherever kind 3 is allowed.
    const uint8_t kinds[] = {1, 3, 3, 4, 0, 32 + 3};  // only the low five bits name the kind
    // Any non-zero byte lets an entry through, which is why entry 4 holds 7 and not 1. A null mask
    // switches this test off.
    const uint8_t mask[] = {1, 1, 0, 1, 7, 1};
    struct Case {
        const char* label;
        uint32_t first;
        uint32_t end;
        // A bit set indexed by kind: 1u << 3 admits kind 3, and 0x1FF admits kinds 0 to 8.
        uint32_t allowed;
        const uint8_t* mask;
        std::vector<uint32_t> expected;
    };
    // In the sub-range case the entries 2, 3 and 4 have the kinds 3, 4 and 0. Only bits 3 and 0
    // are allowed, so 2 and 4 remain; the ids reported are absolute and not relative to `first`.
    const Case cases[] = {
        {.label = "deleted skipped although its kind is allowed",
         .first = 0,
         .end = 6,
         .allowed = 1u << 3,
         .mask = nullptr,
         .expected = {2, 5}},
        {.label = "all kinds", .first = 0, .end = 6, .allowed = 0x1FF, .mask = nullptr, .expected = {0, 2, 3, 4, 5}},
        {.label = "per-entry mask", .first = 0, .end = 6, .allowed = 0x1FF, .mask = mask, .expected = {0, 3, 4, 5}},
        {.label = "sub-range",
         .first = 2,
         .end = 5,
         .allowed = (1u << 3) | (1u << 0),
         .mask = nullptr,
         .expected = {2, 4}},
        {.label = "no kind allowed", .first = 0, .end = 6, .allowed = 0, .mask = nullptr, .expected = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The fill value is no valid id, so a slot that is counted but was not written shows up in
        // the comparison.
        std::vector<uint32_t> out(6, 0xDEAD);
        uint64_t n = vorn_filter_entries(c.first, c.end, flags, kinds, c.allowed, c.mask, out.data());
        out.resize(n);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(MatchKnownAnswer, ScanCandidates) {
    const NameArena arena{"alpha", "Beta", "文档", "gamma", "", "Ångström"};
    // The ids are deliberately not ascending, so a kernel that sorted its results or walked the
    // arena instead of the list would give a different order.
    const std::vector<uint32_t> ids = {5, 0, 1, 2, 3, 4};
    struct Case {
        const char* label;
        std::string_view needle;
        uint32_t caseSensitive;
        // When set, a name with non-ASCII bytes survives even if the needle is not found in it.
        // Byte-wise folding cannot rule such a name out, so the decision is left to a later check.
        int32_t keepNonAscii;
        std::vector<uint32_t> expected;
    };
    // Searching for "ta" with non-ASCII names kept gives 5 and 2 for their bytes and 1 for the
    // match in "Beta", in list order. An empty needle also keeps the empty name 4, unlike the
    // arena scan, which reports only non-empty names for it.
    const Case cases[] = {
        {.label = "match, input order kept",
         .needle = "a",
         .caseSensitive = sensitive,
         .keepNonAscii = 0,
         .expected = {0, 1, 3}},
        {.label = "non-ASCII names kept for a later check",
         .needle = "ta",
         .caseSensitive = insensitive,
         .keepNonAscii = 1,
         .expected = {5, 1, 2}},
        {.label = "folding", .needle = "beta", .caseSensitive = insensitive, .keepNonAscii = 0, .expected = {1}},
        {.label = "empty needle keeps all",
         .needle = "",
         .caseSensitive = sensitive,
         .keepNonAscii = 0,
         .expected = {5, 0, 1, 2, 3, 4}},
    };
    for (const auto& v : scanCandidatesVariants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.label) + ": " + c.label);
            // No id is ever added, so room for the input list is enough.
            std::vector<uint32_t> out(ids.size());
            uint64_t n = v.fn(ids.data(), ids.size(), arena.bytes.data(), arena.offsets.data(), c.needle.data(),
                              c.needle.size(), c.caseSensitive, c.keepNonAscii, out.data());
            out.resize(n);
            EXPECT_EQ(out, c.expected);
            // Narrowing in place: the output may be the input list itself.
            std::vector<uint32_t> inPlace = ids;
            // Narrowing in place relies on the write position never passing the read position: an
            // id has to be read before its slot may be reused. The list is copied anew for each
            // case because the call overwrites it.
            n = v.fn(inPlace.data(), inPlace.size(), arena.bytes.data(), arena.offsets.data(), c.needle.data(),
                     c.needle.size(), c.caseSensitive, c.keepNonAscii, inPlace.data());
            inPlace.resize(n);
            EXPECT_EQ(inPlace, c.expected);
        }
    }
}

// ---- comparisons of one name ------------------------------------------------------------------

TEST(MatchKnownAnswer, PrefixSuffixEquals) {
    struct Case {
        std::string_view name;
        std::string_view needle;
        uint32_t caseSensitive;
        bool prefix;
        bool suffix;
        bool equals;
    };
    // An empty needle is a prefix and a suffix of every name but equals only the empty name. A
    // needle longer than the name fails all three tests. "ÉTÉ" against "été" fails them too, since
    // folding stops at A-Z and would leave the accented letters different.
    const Case cases[] = {
        {.name = "Report.PDF",
         .needle = "report",
         .caseSensitive = insensitive,
         .prefix = true,
         .suffix = false,
         .equals = false},
        {.name = "Report.PDF",
         .needle = ".pdf",
         .caseSensitive = insensitive,
         .prefix = false,
         .suffix = true,
         .equals = false},
        {.name = "Report.PDF",
         .needle = ".pdf",
         .caseSensitive = sensitive,
         .prefix = false,
         .suffix = false,
         .equals = false},
        {.name = "README",
         .needle = "readme",
         .caseSensitive = insensitive,
         .prefix = true,
         .suffix = true,
         .equals = true},
        {.name = "README",
         .needle = "readme",
         .caseSensitive = sensitive,
         .prefix = false,
         .suffix = false,
         .equals = false},
        {.name = "abc", .needle = "", .caseSensitive = sensitive, .prefix = true, .suffix = true, .equals = false},
        {.name = "", .needle = "", .caseSensitive = insensitive, .prefix = true, .suffix = true, .equals = true},
        {.name = "ab",
         .needle = "abc",
         .caseSensitive = insensitive,
         .prefix = false,
         .suffix = false,
         .equals = false},
        {.name = "ÉTÉ",
         .needle = "été",
         .caseSensitive = insensitive,
         .prefix = false,
         .suffix = false,
         .equals = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + std::string(c.needle));
        EXPECT_EQ(vorn_has_prefix(c.name.data(), c.name.size(), c.needle.data(), c.needle.size(), c.caseSensitive) != 0,
                  c.prefix);
        EXPECT_EQ(vorn_has_suffix(c.name.data(), c.name.size(), c.needle.data(), c.needle.size(), c.caseSensitive) != 0,
                  c.suffix);
        EXPECT_EQ(vorn_equals(c.name.data(), c.name.size(), c.needle.data(), c.needle.size(), c.caseSensitive) != 0,
                  c.equals);
    }
}

TEST(MatchKnownAnswer, MatchQuality) {
    struct Case {
        std::string name;
        std::string_view needle;
        uint32_t caseSensitive;
        // The grade: 4 when the needle is the whole base name, 3 when the name only starts with
        // it, 2 when it starts a word further in, 1 when it lies inside a word, and 0 for no match
        // or an empty needle.
        int expected;
    };
    const std::string pad(70, 'a');  // beyond 64 bytes: the vector path
    // The base name ends at the last dot, so "Report.final.pdf" gets 3 and "report." gets 4. A
    // word starts after a separator, at a capital following a lower-case letter, and between
    // digits and letters. Going from an ASCII letter to Chinese text counts as well, but the
    // reverse before a lower-case letter does not. The best occurrence decides: in
    // "xreport_report" the first would give 1, the second gives 2.
    const Case cases[] = {
        {.name = "Report.pdf", .needle = "report", .caseSensitive = insensitive, .expected = 4},
        {.name = "report-2024.pdf", .needle = "report", .caseSensitive = insensitive, .expected = 3},
        {.name = "Report.final.pdf", .needle = "report", .caseSensitive = insensitive, .expected = 3},
        {.name = "my_report", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = "myReport", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = "unreported", .needle = "report", .caseSensitive = insensitive, .expected = 1},
        {.name = "report", .needle = "", .caseSensitive = insensitive, .expected = 0},
        {.name = "", .needle = "", .caseSensitive = insensitive, .expected = 0},
        {.name = "report", .needle = "report", .caseSensitive = sensitive, .expected = 4},
        {.name = "Report.pdf", .needle = "report", .caseSensitive = sensitive, .expected = 0},
        {.name = "rep", .needle = "report", .caseSensitive = insensitive, .expected = 0},
        {.name = "report.", .needle = "report", .caseSensitive = insensitive, .expected = 4},
        {.name = "a.pdf", .needle = "pdf", .caseSensitive = insensitive, .expected = 2},
        {.name = "MYREPORT", .needle = "report", .caseSensitive = insensitive, .expected = 1},  // no hump in capitals
        {.name = "2024report", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = "v2", .needle = "2", .caseSensitive = insensitive, .expected = 2},
        {.name = "a报告", .needle = "报告", .caseSensitive = insensitive, .expected = 2},
        {.name = "文档report", .needle = "report", .caseSensitive = insensitive, .expected = 1},
        {.name = "xreport_report", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = "xreportreport", .needle = "report", .caseSensitive = insensitive, .expected = 1},
        {.name = pad + "report" + pad + "[report", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = pad + "report" + pad, .needle = "report", .caseSensitive = insensitive, .expected = 1},
        {.name = "report" + pad, .needle = "report", .caseSensitive = insensitive, .expected = 3},
        {.name = "Report" + pad + ".txt", .needle = "report", .caseSensitive = insensitive, .expected = 3},
        {.name = pad + "Report.txt", .needle = "report", .caseSensitive = insensitive, .expected = 2},
        {.name = pad + "ab", .needle = "ab", .caseSensitive = insensitive, .expected = 1},  // two bytes: per position
        {.name = pad, .needle = "zzz", .caseSensitive = insensitive, .expected = 0},
    };
    for (const auto& v : qualityVariants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.label) + " '" + c.name + "' / '" + std::string(c.needle) + "'");
            EXPECT_EQ(v.fn(c.name.data(), c.name.size(), c.needle.data(), c.needle.size(), c.caseSensitive),
                      c.expected);
        }
    }
}

// Patterns must cover the whole name. A question mark takes one UTF-8 character rather than one
// byte, so a single one matches the two bytes of "é" and the three of "文", while "*?*?" needs two
// characters and fails on "é".
TEST(MatchKnownAnswer, GlobMatch) {
    struct Case {
        std::string_view pattern;
        std::string_view name;
        // This field is signed while the two case constants are unsigned. The braces accept them
        // without a narrowing error because they are constant expressions whose values fit.
        int32_t caseSensitive;
        bool expected;
    };
    // Square brackets have no special meaning and match themselves. In "a*cd" against "abcbcd" the
    // first c is followed by b, so the star has to take more text and try again at the second c.
    // The name with a 0xFF byte is written as two literals because a hex escape would otherwise
    // swallow the following "e" as another digit.
    const Case cases[] = {
        {.pattern = "*.pdf", .name = "a.PDF", .caseSensitive = insensitive, .expected = true},
        {.pattern = "*.pdf", .name = "a.PDF", .caseSensitive = sensitive, .expected = false},
        {.pattern = "?.txt", .name = "é.txt", .caseSensitive = insensitive, .expected = true},
        {.pattern = "??.txt", .name = "é.txt", .caseSensitive = insensitive, .expected = false},
        {.pattern = "?", .name = "文", .caseSensitive = insensitive, .expected = true},
        {.pattern = "a*", .name = "", .caseSensitive = insensitive, .expected = false},
        {.pattern = "*", .name = "", .caseSensitive = insensitive, .expected = true},
        {.pattern = "**", .name = "", .caseSensitive = insensitive, .expected = true},
        {.pattern = "", .name = "", .caseSensitive = insensitive, .expected = true},
        {.pattern = "", .name = "a", .caseSensitive = insensitive, .expected = false},
        {.pattern = "[ab]", .name = "a", .caseSensitive = insensitive, .expected = false},
        {.pattern = "[ab]", .name = "[ab]", .caseSensitive = insensitive, .expected = true},
        {.pattern = "a?c", .name = "abc", .caseSensitive = insensitive, .expected = true},
        {.pattern = "a?c", .name = "ac", .caseSensitive = insensitive, .expected = false},
        {.pattern = "a*cd", .name = "abcbcd", .caseSensitive = insensitive, .expected = true},
        {.pattern = "a*b*c", .name = "AXBYC", .caseSensitive = insensitive, .expected = true},
        {.pattern = "*x", .name = "abc", .caseSensitive = insensitive, .expected = false},
        {.pattern = "*.tar.gz", .name = "x.tar.tar.gz", .caseSensitive = insensitive, .expected = true},
        {.pattern = "*é", .name = "café", .caseSensitive = insensitive, .expected = true},
        {.pattern = "caf?", .name = "café", .caseSensitive = insensitive, .expected = true},
        {.pattern = "*?", .name = "é", .caseSensitive = insensitive, .expected = true},
        {.pattern = "*?*?", .name = "é", .caseSensitive = insensitive, .expected = false},
        {.pattern = "abc", .name = "abcd", .caseSensitive = insensitive, .expected = false},
        {.pattern = "abc*", .name = "abc", .caseSensitive = insensitive, .expected = true},
        {.pattern = "É*", .name = "éa", .caseSensitive = insensitive, .expected = false},
        // A closing star takes any rest, ill-formed bytes too; one inside the pattern still backtracks.
        {.pattern = "*", .name = "\xff\xfe", .caseSensitive = insensitive, .expected = true},
        {.pattern = "re**", .name = "Report.pdf", .caseSensitive = insensitive, .expected = true},
        {.pattern = "re*", .name = "are", .caseSensitive = insensitive, .expected = false},
        {.pattern = "*e*",
         .name = "ab\xff"
                 "e\xfe",
         .caseSensitive = insensitive,
         .expected = true},
        {.pattern = "*x**", .name = "abc", .caseSensitive = insensitive, .expected = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + std::string(c.name));
        EXPECT_EQ(
            vorn_glob_match(c.pattern.data(), c.pattern.size(), c.name.data(), c.name.size(), c.caseSensitive) != 0,
            c.expected);
    }
}

// Digit runs are ordered by value and other text byte by byte after folding A-Z. A result of 0
// therefore does not mean identical bytes: "abc" and "ABC" compare equal.
TEST(MatchKnownAnswer, NameCompareIsNaturalAndAntisymmetric) {
    struct Case {
        std::string_view left;
        std::string_view right;
        // The exact values -1, 0 and 1 are required, not just a sign.
        int expected;
    };
    // "x007" and "x7" have the same value, so the one with fewer zeros comes first. The long digit
    // runs do not fit in a 64-bit integer and have to be compared as text once leading zeros are
    // dropped. "Z" sorts after "a" only because it is folded, as its raw byte 0x5A is smaller than
    // 0x61. "é" sorts after "z" because its first byte, 0xC3, is compared as unsigned.
    const Case cases[] = {
        {.left = "file2", .right = "file10", .expected = -1},
        {.left = "file2", .right = "File10", .expected = -1},
        {.left = "x007", .right = "x7", .expected = 1},
        {.left = "7", .right = "07", .expected = -1},
        {.left = "07", .right = "007", .expected = -1},
        {.left = "abc", .right = "ABC", .expected = 0},
        {.left = "ab", .right = "abc", .expected = -1},
        {.left = "", .right = "", .expected = 0},
        {.left = "", .right = "a", .expected = -1},
        {.left = "a10b", .right = "a9c", .expected = 1},
        {.left = "a1b", .right = "a01a", .expected = -1},  // fewer leading zeros decide before the text after
        {.left = "Z", .right = "a", .expected = 1},
        {.left = "a_", .right = "a0", .expected = 1},
        {.left = "v1.10", .right = "v1.9", .expected = 1},
        {.left = "n99999999999999999999999", .right = "n100000000000000000000000", .expected = -1},
        {.left = "n00000000000000000000001", .right = "n2", .expected = -1},
        {.left = "é", .right = "z", .expected = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " <=> " + std::string(c.right));
        EXPECT_EQ(vorn_name_compare(c.left.data(), c.left.size(), c.right.data(), c.right.size()), c.expected);
        // Sorting needs both directions to agree, so the swapped call must give the exact
        // negation; a tie stays 0.
        EXPECT_EQ(vorn_name_compare(c.right.data(), c.right.size(), c.left.data(), c.left.size()), -c.expected);
    }
}

// ---- scoring ----------------------------------------------------------------------------------

// The relevance terms, named so that each expected score says what it is made of.
constexpr int32_t baseWhole = 1000, basePrefix = 800, baseWord = 600, baseInside = 400;
// The expected scores below grant the application bonus to kind 2 and the folder bonus to kind 1.
constexpr int32_t userAreaBonus = 60, appBonus = 150, folderBonus = 20;
// Only one age bonus applies, and each limit is inclusive: 604800 seconds still earns the week
// bonus, 604801 falls to the month bonus, 31536000 earns the year bonus and 31536001 earns
// nothing.
constexpr int32_t dayBonus = 60, weekBonus = 45, monthBonus = 30, yearBonus = 10;
// Penalties add up, so a name with all three flags loses 850 points.
constexpr int32_t noisePenalty = 350, inPackagePenalty = 300, hiddenPenalty = 200;
// Both deductions are capped, at 64 extra bytes and 16 levels. A name of 110 bytes with a 6-byte
// needle has 104 extra bytes but loses only 128 points, and a depth of 40 costs 80. The extension
// counts as extra bytes, so "Report.pdf" has 4 for "report".
constexpr int32_t perExtraByte = 2, perDepth = 5;
constexpr uint8_t hidden = 4, noise = 16, inPackage = 32, userArea = 128;
// A fixed current time keeps ages, and with them the scores, the same on every run.
constexpr uint32_t now = 1'700'000'000;

TEST(MatchKnownAnswer, ScoreNameBatch) {
    struct Case {
        const char* label;
        std::string name;
        std::string_view needle;
        uint32_t caseSensitive;
        uint8_t flags;
        uint8_t kind;
        uint8_t depth;
        uint32_t ageSeconds;
        // INT32_MIN means no match. INT32_MIN + 1 means no byte-wise match in a name with
        // non-ASCII bytes during a case-insensitive search, where a slower check has yet to
        // decide. Real scores can be negative, so neither zero nor a small negative number could
        // serve as the marker.
        int32_t expected;
    };
    // The first case adds up to 1000 + 60 + 60 - 8 - 15 = 1097 and the second to 800 + 150 + 45 -
    // 12 - 5 = 978. The third ends below zero: 600 + 20 + 30 - 850 - 6 - 80 = -286.
    const Case cases[] = {
        {.label = "whole base name in the user area, changed today",
         .name = "Report.pdf",
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = userArea,
         .kind = 3,
         .depth = 3,
         .ageSeconds = 3600,
         .expected = baseWhole + userAreaBonus + dayBonus - perExtraByte * 4 - perDepth * 3},
        {.label = "application prefix, a week old",
         .name = "Reporter.app",
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = 0,
         .kind = 2,
         .depth = 1,
         .ageSeconds = 604800,
         .expected = basePrefix + appBonus + weekBonus - perExtraByte * 6 - perDepth * 1},
        {.label = "hidden noise inside a package: no user-area bonus, every penalty",
         .name = "my_report",
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = userArea | hidden | noise | inPackage,
         .kind = 1,
         .depth = 40,
         .ageSeconds = 604801,
         .expected = baseWord + folderBonus + monthBonus - noisePenalty - inPackagePenalty - hiddenPenalty -
                     perExtraByte * 3 - perDepth * 16},
        {.label = "inside a word, long name, a year old",
         .name = "unreported" + std::string(100, 'x'),
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = 0,
         .kind = 0,
         .depth = 0,
         .ageSeconds = 31536000,
         .expected = baseInside + yearBonus - perExtraByte * 64},
        {.label = "older than a year",
         .name = "report",
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = 0,
         .kind = 0,
         .depth = 0,
         .ageSeconds = 31536001,
         .expected = baseWhole},
        {.label = "ASCII name without a match",
         .name = "notes.txt",
         .needle = "report",
         .caseSensitive = insensitive,
         .flags = 0,
         .kind = 0,
         .depth = 0,
         .ageSeconds = 0,
         .expected = INT32_MIN},
        {.label = "non-ASCII name without a match, case-insensitive: needs the slow check",
         .name = "报告.txt",
         .needle = "baogao",
         .caseSensitive = insensitive,
         .flags = 0,
         .kind = 0,
         .depth = 0,
         .ageSeconds = 0,
         .expected = INT32_MIN + 1},
        {.label = "non-ASCII name without a match, case-sensitive",
         .name = "报告.txt",
         .needle = "baogao",
         .caseSensitive = sensitive,
         .flags = 0,
         .kind = 0,
         .depth = 0,
         .ageSeconds = 0,
         .expected = INT32_MIN},
    };
    // All cases share one arena and one set of columns, so the position of a case in the table is
    // also its entry id. The columns must grow in step with the arena.
    NameArena arena;
    std::vector<uint8_t> flags, kinds, depths;
    std::vector<uint32_t> mtimes;
    for (const auto& c : cases) {
        arena.add(c.name);
        flags.push_back(c.flags);
        kinds.push_back(c.kind);
        depths.push_back(c.depth);
        mtimes.push_back(now - c.ageSeconds);
    }
    for (const auto& v : scoreVariants) {
        for (uint32_t id = 0; id < arena.count(); ++id) {
            const auto& c = cases[id];
            SCOPED_TRACE(std::string(v.label) + ": " + c.label);
            int32_t score = 0;
            // Cases have their own needles, so each call passes a list of one id. The kernel must
            // index the columns by that id and not by its position in the list; otherwise every
            // case would be scored with the data of the first.
            v.fn(&id, 1, arena.bytes.data(), arena.offsets.data(), flags.data(), kinds.data(), depths.data(),
                 mtimes.data(), c.needle.data(), c.needle.size(), c.caseSensitive, now, &score);
            EXPECT_EQ(score, c.expected);
        }
    }
}

TEST(MatchKnownAnswer, ScoreTreatsAFutureTimeAsNew) {
    const NameArena arena{"report"};
    const uint8_t zero = 0;
    // Subtracting this from `now` without a sign would wrap to 4294966296 seconds, an age far
    // beyond a year. The name must earn the day bonus instead, which gives 1000 + 60.
    const uint32_t future = now + 1000;
    const uint32_t id = 0;
    for (const auto& v : scoreVariants) {
        int32_t score = 0;
        // One zero byte serves as the flags, kinds and depths columns, which is enough because the
        // only id is 0.
        v.fn(&id, 1, arena.bytes.data(), arena.offsets.data(), &zero, &zero, &zero, &future, "report", 6, insensitive,
             now, &score);
        EXPECT_EQ(score, baseWhole + dayBonus) << v.label;
    }
}

// The names that start with the needle are graded apart from the others, which are skipped exactly when
// their score at quality 2 (whatever their real quality) would stay below the floor.
TEST(MatchKnownAnswer, ScoreNameFloor) {
    const NameArena arena{"report.pdf", "my_report", "unreported"};
    const uint8_t zero[3] = {};
    // One second beyond the year limit removes every age bonus, so the scores consist of the base
    // and the extra bytes alone.
    const uint32_t mtimes[3] = {now - 31536001, now - 31536001, now - 31536001};
    const int32_t whole = baseWhole - perExtraByte * 4;
    const int32_t word = baseWord - perExtraByte * 3;
    const int32_t inside = baseInside - perExtraByte * 4;
    // The floor test assumes the best grade a name without the prefix can reach, so "unreported"
    // is judged by 600 - 8 = 592 although its real score is 392.
    const int32_t insideAtWord = baseWord - perExtraByte * 4;  // "unreported" as if at a word start
    // A third marker, distinct from the two for names that do not match, tells the caller that the
    // name was not graded in this call.
    constexpr int32_t skipped = INT32_MIN + 2;
    // The floor has no effect on prefix names, as the case with INT32_MAX shows. For the others a
    // score equal to the floor is kept: at 592 "unreported" is graded, at 593 it is skipped. At
    // 592 it comes back as 392, below the floor, so a caller still has to compare the returned
    // score itself.
    const struct {
        // With 1 only the names that start with the needle are graded, with 0 only the others. The
        // two calls split the names between them without overlap.
        uint32_t prefixes;
        int32_t floor;
        std::vector<int32_t> expected;
    } cases[] = {
        {.prefixes = 1, .floor = INT32_MIN, .expected = {whole, skipped, skipped}},
        {.prefixes = 1, .floor = INT32_MAX, .expected = {whole, skipped, skipped}},
        {.prefixes = 0, .floor = INT32_MIN, .expected = {skipped, word, inside}},
        {.prefixes = 0, .floor = word, .expected = {skipped, word, skipped}},
        {.prefixes = 0, .floor = insideAtWord, .expected = {skipped, word, inside}},
        {.prefixes = 0, .floor = insideAtWord + 1, .expected = {skipped, word, skipped}},
        {.prefixes = 0, .floor = word + 1, .expected = {skipped, skipped, skipped}},
    };
    const uint32_t ids[3] = {0, 1, 2};
    for (const auto& v : floorVariants) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.label) + " prefixes " + std::to_string(c.prefixes) + " floor " +
                         std::to_string(c.floor));
            std::vector<int32_t> scores(3);
            v.fn(ids, 3, arena.bytes.data(), arena.offsets.data(), zero, zero, zero, mtimes, "report", 6, insensitive,
                 now, c.floor, c.prefixes, scores.data());
            EXPECT_EQ(scores, c.expected);
        }
    }
}

// The best a name can score with the needle inside it, its start at a word: every bonus, no penalty but
// the one extra byte such a name has. A floor above VORN_SCORE_INSIDE_MAX skips a whole stage on it.
TEST(MatchKnownAnswer, NoNameWithTheNeedleInsideScoresAboveTheInsideBound) {
    // The three names reach a word start in three ways: after a separator, at a capital after a
    // lower-case letter, and at a letter after a digit.
    const NameArena arena{"_a", "xA", "1a"};
    const uint8_t flags[3] = {VORN_FLAG_USER_AREA, VORN_FLAG_USER_AREA, VORN_FLAG_USER_AREA};
    const uint8_t kinds[3] = {VORN_KIND_APP, VORN_KIND_APP, VORN_KIND_APP};
    // Depth 0 keeps the depth deduction out of the sum.
    const uint8_t depths[3] = {};
    const uint32_t mtimes[3] = {now, now, now};
    const uint32_t ids[3] = {0, 1, 2};
    for (const auto& v : scoreVariants) {
        std::vector<int32_t> scores(3);
        v.fn(ids, 3, arena.bytes.data(), arena.offsets.data(), flags, kinds, depths, mtimes, "a", 1, insensitive, now,
             scores.data());
        // By the terms above this is 600 + 60 + 150 + 60 = 870, less 2 for the extra byte, so 868.
        // The comparison is exact, so a raised bonus or word grade fails here until the bound is
        // raised with it; a bound that is too low would let the floor skip names that belong in
        // the results.
        EXPECT_EQ(scores, std::vector<int32_t>(3, VORN_SCORE_INSIDE_MAX - perExtraByte)) << v.label;
    }
}

}  // namespace
}  // namespace nuvra
