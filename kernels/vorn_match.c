/* The vector kernels: 16-byte SSE2 first-byte/last-byte filter (x86-64 baseline, so no dispatch). */
#include "vorn_match.h"

#include <assert.h>
#include <stdatomic.h>
#include <string.h>

#include "vorn_entry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define VORN_NOT_FOUND UINT64_MAX

/* The AVX2 arena search is built on x86-64 with GCC or Clang (the build gives files named _avx2.c
 * -mavx2). */
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_HAVE_AVX2 1
#else
#define VORN_HAVE_AVX2 0
#endif

static inline uint8_t fold_byte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c | 0x20) : c; }

static inline int middle_equal(const uint8_t* hay, const uint8_t* needle, uint64_t len, int fold) {
    if (fold) {
        for (uint64_t i = 0; i < len; ++i)
            if (fold_byte(hay[i]) != needle[i]) return 0;
    } else {
        for (uint64_t i = 0; i < len; ++i)
            if (hay[i] != needle[i]) return 0;
    }
    return 1;
}

#if defined(__SSE2__)
/* A-Z to lower case in all lanes. "c + 0xBF < 26 (unsigned)" is the same test as a signed compare
 * after moving 'A' to -128, which SSE2 has. */
static inline __m128i fold16(__m128i v) {
    __m128i biased = _mm_add_epi8(v, _mm_set1_epi8((char)(0x80 - 'A')));
    __m128i upper = _mm_cmplt_epi8(biased, _mm_set1_epi8((char)(-128 + 26)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

#if defined(__SSE2__)
/* Bit i: the start at s + i has the needle's first byte and, n - 1 bytes on, its last one. With `wide`
 * 16 starts, reading s[0 .. 16) and s[n - 1 .. n + 15); otherwise 8, reading s[0 .. 8) and
 * s[n - 1 .. n + 7). */
static inline __attribute__((always_inline)) unsigned ends_mask(const uint8_t* s, uint64_t n, __m128i first,
                                                                __m128i last, int fold, int wide) {
    __m128i a, b;
    if (wide) {
        a = _mm_loadu_si128((const __m128i*)s);
        b = _mm_loadu_si128((const __m128i*)(s + n - 1));
    } else {
        a = _mm_loadl_epi64((const __m128i*)s);
        b = _mm_loadl_epi64((const __m128i*)(s + n - 1));
    }
    if (fold) {
        a = fold16(a);
        b = fold16(b);
    }
    const unsigned mask = (unsigned)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)));
    return wide ? mask : mask & 0xFFu;
}

/* The candidate starts of the block beginning at `base`, as bits from `base` on. A block that would run
 * past the last start is moved back to end there, so no load leaves hay[0 .. lastStart + n), and its
 * lanes before `base` (tested by the block before) are shifted out. Needs lastStart >= 15 with `wide`,
 * lastStart >= 7 without. */
static inline __attribute__((always_inline)) unsigned block_starts(const uint8_t* hay, uint64_t base,
                                                                   uint64_t lastStart, uint64_t n, __m128i first,
                                                                   __m128i last, int fold, int wide) {
    const uint64_t width = wide ? 16 : 8;
    const uint64_t at = base + width - 1 <= lastStart ? base : lastStart - (width - 1);
    return ends_mask(hay + at, n, first, last, fold, wide) >> (base - at);
}
#endif

/* First start of the needle in hay[0 .. len), or VORN_NOT_FOUND. Never reads outside hay[0 .. len).
 * Haystacks with fewer than 8 start positions go byte by byte; the others in blocks of 16 starts, or
 * 8 when shorter than 16 starts. `fold` is a constant at every call site, so each caller gets a
 * branch-free copy. */
static inline __attribute__((always_inline)) uint64_t find(const uint8_t* hay, uint64_t len, const uint8_t* needle,
                                                           uint64_t n, int fold) {
    if (n == 0) return 0;
    if (len < n) return VORN_NOT_FOUND;
    const uint64_t lastStart = len - n;
#if defined(__SSE2__)
    if (lastStart >= 7) {
        const uint64_t middleLen = n > 2 ? n - 2 : 0;
        const __m128i first = _mm_set1_epi8((char)needle[0]);
        const __m128i last = _mm_set1_epi8((char)needle[n - 1]);
        const int wide = lastStart >= 15;
        for (uint64_t base = 0; base <= lastStart; base += wide ? 16 : 8) {
            unsigned mask = wide ? block_starts(hay, base, lastStart, n, first, last, fold, 1)
                                 : block_starts(hay, base, lastStart, n, first, last, fold, 0);
            while (mask) {
                const uint64_t p = base + (uint64_t)__builtin_ctz(mask);
                if (middle_equal(hay + p + 1, needle + 1, middleLen, fold)) return p;
                mask &= mask - 1;
            }
        }
        return VORN_NOT_FOUND;
    }
#endif
    for (uint64_t pos = 0; pos <= lastStart; ++pos) {
        if (middle_equal(hay + pos, needle, n, fold)) return pos;
    }
    return VORN_NOT_FOUND;
}

static inline __attribute__((always_inline)) uint64_t find_case(const uint8_t* hay, uint64_t len, const uint8_t* needle,
                                                                uint64_t n, uint32_t caseSensitive) {
    return caseSensitive ? find(hay, len, needle, n, 0) : find(hay, len, needle, n, 1);
}

/* The entry whose name holds arena position p, given offsets[j] <= p < offsets[end]. Galloping from j
 * keeps dense hits at a step or two and sparse hits logarithmic, instead of reading every offset. */
static inline uint32_t entry_at(const uint32_t* offsets, uint32_t j, uint32_t end, uint64_t p) {
    if (offsets[j + 1] > p) return j;
    uint32_t lo = j + 1; /* offsets[lo] <= p */
    uint32_t hi = end;   /* offsets[hi] > p */
    for (uint64_t step = 1;; step *= 2) {
        uint64_t probe = (uint64_t)lo + step;
        if (probe >= end) break;
        if (offsets[probe] > p) {
            hi = (uint32_t)probe;
            break;
        }
        lo = (uint32_t)probe;
    }
    while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (offsets[mid] <= p)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

typedef uint64_t (*find_fn)(const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t n,
                            uint32_t caseSensitive);

/* The arena scan with a given substring search; called once per range, so the indirect call per hit
 * costs nothing measurable next to the search itself. */
static uint64_t scan_entries_with(find_fn search, const char* names, const uint32_t* offsets, uint32_t first,
                                  uint32_t end, const char* needle, uint64_t needleLen, uint32_t caseSensitive,
                                  uint32_t* out, uint64_t outCapacity, uint32_t* resume) {
    assert(first <= end);
    if (outCapacity == 0) {
        *resume = first;
        return 0;
    }
    const uint8_t* arena = (const uint8_t*)names;
    const uint8_t* pattern = (const uint8_t*)needle;
    uint64_t pos = offsets[first];
    const uint64_t stop = offsets[end];
    uint32_t j = first;
    uint64_t count = 0;
    while (pos < stop && stop - pos >= needleLen) {
        uint64_t hit = search(arena + pos, stop - pos, pattern, needleLen, caseSensitive);
        if (hit == VORN_NOT_FOUND) break;
        uint64_t p = pos + hit;
        j = entry_at(offsets, j, end, p);
        uint64_t nameEnd = offsets[j + 1];
        if (p + needleLen > nameEnd) {
            pos = p + 1; /* straddles two names; a later match may still lie inside one */
            continue;
        }
        out[count++] = j;
        pos = nameEnd;
        ++j;
        if (count == outCapacity) {
            *resume = j;
            return count;
        }
    }
    *resume = end;
    return count;
}

#if defined(__SSE2__)
/* The arena scan for a one-byte needle, which most names hold ("a": 664,000 of the 1,000,000 names
 * of the benchmark tree). Restarting the search after each hit set up a new search per name, about
 * 130 instructions a hit under callgrind; here each 16-byte block is compared once and its hits are
 * taken in order, those inside a name already listed skipped. Same contract and results as
 * scan_entries_with; needs needleLen 1. */
static uint64_t scan_entries_one_byte(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                      uint8_t needle, uint32_t caseSensitive, uint32_t* out, uint64_t outCapacity,
                                      uint32_t* resume) {
    const uint8_t* arena = (const uint8_t*)names;
    const uint64_t stop = offsets[end];
    const __m128i wanted = _mm_set1_epi8((char)needle);
    const int fold = !caseSensitive;
    uint64_t pos = offsets[first];
    uint64_t listedUntil = pos; /* the end of the last name listed: its later hits are skipped */
    uint32_t j = first;
    uint64_t count = 0;
    for (; pos + 16 <= stop; pos += 16) {
        __m128i block = _mm_loadu_si128((const __m128i*)(arena + pos));
        if (fold) block = fold16(block);
        unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
        if (listedUntil > pos) mask &= listedUntil - pos >= 16 ? 0u : ~0u << (listedUntil - pos);
        while (mask) {
            const uint64_t p = pos + (uint64_t)__builtin_ctz(mask);
            j = entry_at(offsets, j, end, p);
            out[count++] = j;
            listedUntil = offsets[j + 1];
            ++j;
            if (count == outCapacity) {
                *resume = j;
                return count;
            }
            mask &= listedUntil - pos >= 16 ? 0u : ~0u << (listedUntil - pos);
        }
    }
    for (pos = pos > listedUntil ? pos : listedUntil; pos < stop; ++pos) {
        if ((fold ? fold_byte(arena[pos]) : arena[pos]) != needle) continue;
        j = entry_at(offsets, j, end, pos);
        out[count++] = j;
        pos = offsets[j + 1] - 1;
        ++j;
        if (count == outCapacity) {
            *resume = j;
            return count;
        }
    }
    *resume = end;
    return count;
}
#endif

#if defined(__SSE2__)
/* Bit i: byte s[i], with `lower` ORed in, is the needle, for i < 16. Reads s[0 .. 16). */
static inline __attribute__((always_inline)) unsigned or_mask(const uint8_t* s, __m128i lower, __m128i wanted) {
    const __m128i block = _mm_or_si128(_mm_loadu_si128((const __m128i*)s), lower);
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
}

/* Name by name rather than hit by hit: a one-letter needle is in most names ("a": 664,000 of the
 * 1,000,000 of the benchmark tree), and the arena scan spent about 90 instructions a hit mapping
 * positions back to entries. A name of up to 32 bytes (most of them) is read as two blocks whose
 * masks answer both questions at once, with no branch on the answer or on the length: the branches of
 * the block-by-block test missed on about every other name, and the list pass of "a" spent half its
 * time there. Folding is one OR: for a lower-case letter, setting bit 5 of every byte makes exactly
 * its capital equal to it (the caller folds with the general test any other needle that folding
 * could change). */
static uint64_t split_byte(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end, uint8_t needle,
                           uint8_t orBits, uint32_t* starts, uint32_t* inside, uint64_t* insideCount) {
    const uint8_t* arena = (const uint8_t*)names;
    const uint8_t* limit = arena + offsets[end];
    const __m128i wanted = _mm_set1_epi8((char)needle);
    const __m128i lower = _mm_set1_epi8((char)orBits);
    uint64_t startCount = 0, insideFound = 0;
    uint32_t start = offsets[first];
    for (uint32_t j = first; j < end; ++j) {
        const uint8_t* s = arena + start;
        const uint32_t next = offsets[j + 1];
        const uint32_t len = next - start;
        start = next;
        /* Stored always, counted only on a hit. */
        starts[startCount] = j;
        inside[insideFound] = j;
        uint64_t hits;
        if (__builtin_expect(len <= 32 && s + 32 <= limit, 1)) {
            hits = (uint64_t)or_mask(s, lower, wanted) | (uint64_t)or_mask(s + 16, lower, wanted) << 16;
            hits &= (UINT64_C(1) << len) - 1;
        } else if (len > 32) {
            /* Bit 0: the first byte; bit 1: any other. Every block lies inside s[1 .. len). */
            unsigned rest = 0;
            for (uint32_t i = 1; i + 16 <= len; i += 16) rest |= or_mask(s + i, lower, wanted);
            rest |= or_mask(s + len - 16, lower, wanted);
            hits = (uint64_t)((s[0] | orBits) == needle) | (uint64_t)(rest != 0) << 1;
        } else {
            hits = 0;
            for (uint32_t i = 0; i < len; ++i) hits |= (uint64_t)((s[i] | orBits) == needle) << i;
        }
        const uint64_t opens = hits & 1;
        startCount += opens;
        insideFound += (uint64_t)(hits > 1) & (opens ^ 1);
    }
    *insideCount = insideFound;
    return startCount;
}
#endif

uint64_t vorn_split_byte(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end, uint8_t needle,
                         uint32_t caseSensitive, uint32_t* starts, uint32_t* inside, uint64_t* insideCount) {
    assert(first <= end);
#if defined(__SSE2__)
    const int letter = needle >= 'a' && needle <= 'z';
    if (!caseSensitive && needle >= 'A' && needle <= 'Z')
        return vorn_split_byte_scalar(names, offsets, first, end, needle, caseSensitive, starts, inside, insideCount);
    return split_byte(names, offsets, first, end, needle, !caseSensitive && letter ? 0x20 : 0, starts, inside,
                      insideCount);
#else
    return vorn_split_byte_scalar(names, offsets, first, end, needle, caseSensitive, starts, inside, insideCount);
#endif
}

static uint64_t find_sse2(const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t n, uint32_t caseSensitive) {
    return find_case(hay, len, needle, n, caseSensitive);
}

uint64_t vorn_scan_entries_sse2(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                uint64_t outCapacity, uint32_t* resume) {
    return scan_entries_with(find_sse2, names, offsets, first, end, needle, needleLen, caseSensitive, out, outCapacity,
                             resume);
}

#if VORN_HAVE_AVX2
/* Defined in vorn_match_avx2.c, the one file built with -mavx2. */
uint64_t vorn_find_avx2(const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t n, uint32_t caseSensitive);

uint64_t vorn_scan_entries_avx2(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                uint64_t outCapacity, uint32_t* resume) {
    return scan_entries_with(vorn_find_avx2, names, offsets, first, end, needle, needleLen, caseSensitive, out,
                             outCapacity, resume);
}
#else
uint64_t vorn_scan_entries_avx2(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                uint64_t outCapacity, uint32_t* resume) {
    return vorn_scan_entries_sse2(names, offsets, first, end, needle, needleLen, caseSensitive, out, outCapacity,
                                  resume);
}
#endif

int vorn_cpu_has_avx2(void) {
#if VORN_HAVE_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return 0;
#endif
}

/* AVX2 when the CPU has it: bench_kernels (1,000,000 names, 24 MB, one thread, case-insensitive) measured
 * 0.92 against 1.80 ms CPU for a needle that never occurs and 4.4 against 5.4 ms for one in 5 % of the
 * names, with identical results. Chosen on first use; racing first calls store the same value, so a
 * relaxed atomic suffices. */
static _Atomic(find_fn) arena_find;

uint64_t vorn_scan_entries(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end, const char* needle,
                           uint64_t needleLen, uint32_t caseSensitive, uint32_t* out, uint64_t outCapacity,
                           uint32_t* resume) {
    find_fn search = atomic_load_explicit(&arena_find, memory_order_relaxed);
    if (!search) {
#if VORN_HAVE_AVX2
        search = vorn_cpu_has_avx2() ? vorn_find_avx2 : find_sse2;
#else
        search = find_sse2;
#endif
        atomic_store_explicit(&arena_find, search, memory_order_relaxed);
    }
#if defined(__SSE2__)
    if (needleLen == 1 && outCapacity > 0 && first < end)
        return scan_entries_one_byte(names, offsets, first, end, (uint8_t)needle[0], caseSensitive, out, outCapacity,
                                     resume);
#endif
    return scan_entries_with(search, names, offsets, first, end, needle, needleLen, caseSensitive, out, outCapacity,
                             resume);
}

int vorn_contains(const char* haystack, uint64_t haystackLen, const char* needle, uint64_t needleLen,
                  uint32_t caseSensitive) {
    return find_case((const uint8_t*)haystack, haystackLen, (const uint8_t*)needle, needleLen, caseSensitive) !=
           VORN_NOT_FOUND;
}

static inline uint64_t load8(const uint8_t* s) {
    uint64_t v;
    memcpy(&v, s, 8);
    return v;
}

/* Eight bytes at a time, the last eight overlapping the ones before: narrowing "r" to "re" on the
 * 1,000,000-entry benchmark tree tests 480,000 names this way, and the byte loop was half the cost of
 * vorn_scan_candidates there. */
static inline int has_high_byte(const uint8_t* s, uint64_t len) {
    const uint64_t high = 0x8080808080808080ull;
    if (len >= 8) {
        for (uint64_t i = 0; i + 8 <= len; i += 8)
            if (load8(s + i) & high) return 1;
        return (load8(s + len - 8) & high) != 0;
    }
    for (uint64_t i = 0; i < len; ++i)
        if (s[i] >= 0x80) return 1;
    return 0;
}

uint64_t vorn_scan_candidates(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                              const char* needle, uint64_t needleLen, uint32_t caseSensitive, int32_t keepNonAscii,
                              uint32_t* out) {
    const uint8_t* arena = (const uint8_t*)names;
    uint64_t written = 0;
    for (uint64_t k = 0; k < count; ++k) {
        uint32_t id = ids[k];
        const uint8_t* name = arena + offsets[id];
        uint64_t len = offsets[id + 1] - offsets[id];
        if (needleLen == 0 ||
            find_case(name, len, (const uint8_t*)needle, needleLen, caseSensitive) != VORN_NOT_FOUND ||
            (keepNonAscii && has_high_byte(name, len)))
            out[written++] = id;
    }
    return written;
}

static inline int is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
static inline int is_letter(uint8_t c) { return (uint8_t)((c | 0x20) - 'a') < 26; }

/* Grade of a match at p > 0, judged on the unfolded bytes around its start. */
static inline int grade_inside(uint8_t before, uint8_t start) {
    switch (before) {
        case ' ':
        case '(':
        case '+':
        case ',':
        case '-':
        case '.':
        case '[':
        case '_':
            return 2;
        default:
            break;
    }
    if (before >= 'a' && before <= 'z' && start >= 'A' && start <= 'Z') return 2; /* camel-case hump */
    if (before < 0x80 && start >= 0x80) return 2;
    if (is_digit(before) && is_letter(start)) return 2;
    if (is_digit(start) && is_letter(before)) return 2;
    return 1;
}

static inline int grade_at(const uint8_t* name, uint64_t len, uint64_t n, uint64_t p) {
    if (p > 0) return grade_inside(name[p - 1], name[p]);
    if (len == n) return 4;
    if (name[n] != '.') return 3;
    for (uint64_t i = n + 1; i < len; ++i)
        if (name[i] == '.') return 3;
    return 4;
}

#if defined(__SSE2__)
/* The quality over blocks of start positions (see find), in ascending order so that the first grade
 * of 2 or more is the answer. A one-letter query ("a" on the 1,000,000-entry benchmark tree) spent
 * about 330 instructions a match in the byte-at-a-time loop this replaces. */
static inline __attribute__((always_inline)) int quality_blocks(const uint8_t* s, uint64_t len, const uint8_t* t,
                                                                uint64_t n, int fold, int wide) {
    const uint64_t lastStart = len - n;
    const __m128i first = _mm_set1_epi8((char)t[0]);
    const __m128i last = _mm_set1_epi8((char)t[n - 1]);
    const uint64_t middleLen = n > 2 ? n - 2 : 0;
    int seen = 0;
    for (uint64_t base = 0; base <= lastStart; base += wide ? 16 : 8) {
        unsigned mask = block_starts(s, base, lastStart, n, first, last, fold, wide);
        while (mask) {
            const uint64_t p = base + (uint64_t)__builtin_ctz(mask);
            mask &= mask - 1;
            if (!middle_equal(s + p + 1, t + 1, middleLen, fold)) continue;
            const int grade = grade_at(s, len, n, p);
            if (grade >= 2) return grade;
            seen = 1;
        }
    }
    return seen;
}
#endif

static inline __attribute__((always_inline)) int match_quality(const char* name, uint64_t nameLen, const char* needle,
                                                               uint64_t needleLen, uint32_t caseSensitive) {
    const uint8_t* s = (const uint8_t*)name;
    const uint8_t* t = (const uint8_t*)needle;
    const uint64_t n = needleLen;
    if (n - 1 >= nameLen) return 0; /* also an empty needle, by wrap-around */
    const uint64_t lastStart = nameLen - n;
    const int fold = !caseSensitive;
#if defined(__SSE2__)
    if (lastStart >= 15) return fold ? quality_blocks(s, nameLen, t, n, 1, 1) : quality_blocks(s, nameLen, t, n, 0, 1);
    if (lastStart >= 7) return fold ? quality_blocks(s, nameLen, t, n, 1, 0) : quality_blocks(s, nameLen, t, n, 0, 0);
#endif
    int seen = 0;
    const uint64_t middleLen = n > 2 ? n - 2 : 0;
    for (uint64_t p = 0; p <= lastStart; ++p) {
        uint8_t a = fold ? fold_byte(s[p]) : s[p];
        if (a != t[0]) continue;
        uint8_t b = fold ? fold_byte(s[p + n - 1]) : s[p + n - 1];
        if (b != t[n - 1] || !middle_equal(s + p + 1, t + 1, middleLen, fold)) continue;
        int grade = grade_at(s, nameLen, n, p);
        if (grade >= 2) return grade;
        seen = 1;
    }
    return seen;
}

int vorn_match_quality(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                       uint32_t caseSensitive) {
    return match_quality(name, nameLen, needle, needleLen, caseSensitive);
}

#define VORN_QUALITY_SCORE(q) (VORN_RELEVANCE_QUALITY_BASE + VORN_RELEVANCE_QUALITY_STEP * (q))
static const int32_t quality_score[5] = {0, VORN_QUALITY_SCORE(1), VORN_QUALITY_SCORE(2), VORN_QUALITY_SCORE(3),
                                         VORN_QUALITY_SCORE(4)};
#undef VORN_QUALITY_SCORE

/* Everything in a name match's score but the quality: place, kind, age, depth and the name's length.
 * Branch-free, the recency bonuses summed since they nest (a day is within a week ...): the flags and
 * ages vary from name to name, which branches on them could not follow. */
static inline int32_t score_terms(uint32_t id, uint64_t len, uint64_t needleLen, const uint8_t* flags,
                                  const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes, uint32_t now) {
    const uint32_t f = flags[id];
    const uint32_t kind = kinds[id];
    const int32_t ranked = (f & (VORN_FLAG_HIDDEN | VORN_FLAG_NOISE | VORN_FLAG_IN_PACKAGE)) == 0;
    const int32_t userArea = (f & VORN_FLAG_USER_AREA) != 0;
    const uint32_t mtime = mtimes[id];
    const uint32_t age = mtime > now ? 0 : now - mtime;
    const uint64_t extra = len > needleLen ? len - needleLen : 0;
    const uint32_t depth = depths[id];
    return (userArea & ranked) * VORN_RELEVANCE_USER_AREA_BONUS +
           (kind == VORN_KIND_APP) * VORN_RELEVANCE_APPLICATION_BONUS +
           (kind == VORN_KIND_FOLDER) * VORN_RELEVANCE_FOLDER_BONUS +
           (age <= VORN_RELEVANCE_YEAR_SECONDS) * VORN_RELEVANCE_YEAR_BONUS +
           (age <= VORN_RELEVANCE_MONTH_SECONDS) * (VORN_RELEVANCE_MONTH_BONUS - VORN_RELEVANCE_YEAR_BONUS) +
           (age <= VORN_RELEVANCE_WEEK_SECONDS) * (VORN_RELEVANCE_WEEK_BONUS - VORN_RELEVANCE_MONTH_BONUS) +
           (age <= VORN_RELEVANCE_DAY_SECONDS) * (VORN_RELEVANCE_DAY_BONUS - VORN_RELEVANCE_WEEK_BONUS) -
           ((f & VORN_FLAG_NOISE) != 0) * VORN_RELEVANCE_NOISE_PENALTY -
           ((f & VORN_FLAG_IN_PACKAGE) != 0) * VORN_RELEVANCE_IN_PACKAGE_PENALTY -
           ((f & VORN_FLAG_HIDDEN) != 0) * VORN_RELEVANCE_HIDDEN_PENALTY -
           VORN_RELEVANCE_EXTRA_LENGTH_PENALTY *
               (int32_t)(extra < VORN_RELEVANCE_EXTRA_LENGTH_CAP ? extra : VORN_RELEVANCE_EXTRA_LENGTH_CAP) -
           VORN_RELEVANCE_DEPTH_PENALTY *
               (int32_t)(depth < VORN_RELEVANCE_DEPTH_CAP ? depth : VORN_RELEVANCE_DEPTH_CAP);
}

/* The score of a name whose entry terms are known: its quality's worth added, or why it has none.
 * Inline, so the needle's broadcasts are made once per batch rather than once per name. */
static inline __attribute__((always_inline)) int32_t graded(const char* name, uint64_t len, const char* needle,
                                                            uint64_t needleLen, uint32_t caseSensitive, int32_t terms) {
    const int quality =
        caseSensitive ? match_quality(name, len, needle, needleLen, 1) : match_quality(name, len, needle, needleLen, 0);
    if (quality > 0) return quality_score[quality] + terms;
    return (!caseSensitive && has_high_byte((const uint8_t*)name, len)) ? VORN_SCORE_NEEDS_CHECK : VORN_SCORE_NO_MATCH;
}

void vorn_score_name_batch(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                           const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes,
                           const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t now,
                           int32_t* scores) {
    for (uint64_t k = 0; k < count; ++k) {
        uint32_t id = ids[k];
        const char* name = names + offsets[id];
        uint64_t len = offsets[id + 1] - offsets[id];
        scores[k] = graded(name, len, needle, needleLen, caseSensitive,
                           score_terms(id, len, needleLen, flags, kinds, depths, mtimes, now));
    }
}

/* The most score_terms can give a name of this length, kind and depth, whatever its flags and age: once
 * the floor is high, most names fall below it on these alone, and reading two more columns and
 * summing every term cost about 35 instructions a name on "a" (callgrind, 1,000,000-entry benchmark
 * tree). */
static inline int32_t best_terms(uint64_t len, uint64_t needleLen, uint32_t kind, uint32_t depth) {
    const uint64_t extra = len > needleLen ? len - needleLen : 0;
    return VORN_RELEVANCE_USER_AREA_BONUS + VORN_RELEVANCE_DAY_BONUS +
           (kind == VORN_KIND_APP) * VORN_RELEVANCE_APPLICATION_BONUS +
           (kind == VORN_KIND_FOLDER) * VORN_RELEVANCE_FOLDER_BONUS -
           VORN_RELEVANCE_EXTRA_LENGTH_PENALTY *
               (int32_t)(extra < VORN_RELEVANCE_EXTRA_LENGTH_CAP ? extra : VORN_RELEVANCE_EXTRA_LENGTH_CAP) -
           VORN_RELEVANCE_DEPTH_PENALTY *
               (int32_t)(depth < VORN_RELEVANCE_DEPTH_CAP ? depth : VORN_RELEVANCE_DEPTH_CAP);
}

/* A name that does not start with the needle grades 2 at best, so its score is bounded before its name
 * is searched: on "a" over the 1,000,000-entry benchmark tree nearly every one of the 664,000 matches
 * falls below the 5,000th best score that way, and grading them was half the search's instructions. */
/* One name of vorn_score_name_floor past the bound of its half. Inline in the prefix half, where every
 * name is graded; out of line in the other, where few names get here and, inlined, the search in the
 * name left the loop that rejects the others too few registers (callgrind, "a" over the
 * 1,000,000-entry benchmark tree: 154M -> 147M instructions; out of line in the prefix half too, "j"
 * took 7M more). */
static inline __attribute__((always_inline)) int32_t score_past_bound(uint32_t id, const char* names,
                                                                      const uint32_t* offsets, const uint8_t* flags,
                                                                      const uint8_t* kinds, const uint8_t* depths,
                                                                      const uint32_t* mtimes, const char* needle,
                                                                      uint64_t needleLen, uint32_t caseSensitive,
                                                                      uint32_t now, int32_t floor, uint32_t prefixes) {
    const char* name = names + offsets[id];
    const uint64_t len = offsets[id + 1] - offsets[id];
    const uint8_t* t = (const uint8_t*)needle;
    const int fold = !caseSensitive;
    const uint8_t lead = len > 0 ? (uint8_t)name[0] : 0;
    const int prefix = needleLen == 0 || (len >= needleLen && (fold ? fold_byte(lead) : lead) == t[0] &&
                                          middle_equal((const uint8_t*)name + 1, t + 1, needleLen - 1, fold));
    if (prefix != (int)(prefixes != 0)) return VORN_SCORE_SKIPPED;
    const int32_t terms = score_terms(id, len, needleLen, flags, kinds, depths, mtimes, now);
    if (!prefix && quality_score[2] + terms < floor) return VORN_SCORE_SKIPPED;
    return graded(name, len, needle, needleLen, caseSensitive, terms);
}

static __attribute__((noinline)) int32_t score_inner_past_bound(uint32_t id, const char* names, const uint32_t* offsets,
                                                                const uint8_t* flags, const uint8_t* kinds,
                                                                const uint8_t* depths, const uint32_t* mtimes,
                                                                const char* needle, uint64_t needleLen,
                                                                uint32_t caseSensitive, uint32_t now, int32_t floor) {
    return score_past_bound(id, names, offsets, flags, kinds, depths, mtimes, needle, needleLen, caseSensitive, now,
                            floor, 0);
}

void vorn_score_name_floor(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                           const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes,
                           const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t now, int32_t floor,
                           uint32_t prefixes, int32_t* scores) {
    if (prefixes) {
        for (uint64_t k = 0; k < count; ++k)
            scores[k] = score_past_bound(ids[k], names, offsets, flags, kinds, depths, mtimes, needle, needleLen,
                                         caseSensitive, now, floor, 1);
        return;
    }
    for (uint64_t k = 0; k < count; ++k) {
        const uint32_t id = ids[k];
        /* The bound on length, kind and depth comes first: it rejects nearly every name without
         * reading it. */
        if (quality_score[2] + best_terms(offsets[id + 1] - offsets[id], needleLen, kinds[id], depths[id]) < floor) {
            scores[k] = VORN_SCORE_SKIPPED;
            continue;
        }
        scores[k] = score_inner_past_bound(id, names, offsets, flags, kinds, depths, mtimes, needle, needleLen,
                                           caseSensitive, now, floor);
    }
}
