/* The arena scan's substring search with 32-byte AVX2 blocks; compiled with -mavx2 and reached only
 * through the dispatch in vorn_match.c after the CPU has been checked. */
#include <immintrin.h>
#include <stdint.h>

/* Finds the lowest position at which a needle occurs in a byte range, or UINT64_MAX when there is
   none. A block of candidate starts is filtered at once by comparing the needle's first and last
   byte, and only the survivors have their middle bytes compared. Start positions are visited in
   ascending order through ever smaller steps, so the first confirmed hit is the answer. Folding
   touches the haystack alone, so an insensitive search needs a lower-case needle. */
uint64_t vorn_find_avx2(const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t n, uint32_t caseSensitive);

static inline uint8_t fold_byte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c | 0x20) : c; }

/* A length of 0 gives 1, which needles of one or two bytes rely on. */
static inline int bytes_equal(const uint8_t* hay, const uint8_t* needle, uint64_t len, int fold) {
    for (uint64_t i = 0; i < len; ++i)
        if ((fold ? fold_byte(hay[i]) : hay[i]) != needle[i]) return 0;
    return 1;
}

/* Same bias trick as the SSE2 fold: 'A' moves to -128 so one signed compare finds A-Z. */
static inline __m256i fold32(__m256i v) {
    /* 'Z' (90) becomes -103 and passes the test below -102, while '[' (91) becomes -102 and fails.
       Bytes of 0x80 and up land at -65 or higher, so UTF-8 sequences stay unchanged. */
    __m256i biased = _mm256_add_epi8(v, _mm256_set1_epi8((char)(0x80 - 'A')));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8((char)(-128 + 26)), biased);
    return _mm256_or_si256(v, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}
static inline __m128i fold16(__m128i v) {
    __m128i biased = _mm_add_epi8(v, _mm_set1_epi8((char)(0x80 - 'A')));
    __m128i upper = _mm_cmplt_epi8(biased, _mm_set1_epi8((char)(-128 + 26)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

/* Never reads outside hay[0 .. len): 32-byte blocks while 32 whole start positions remain, then one
 * 16-byte block, then single positions. */
static inline __attribute__((always_inline)) uint64_t find(const uint8_t* hay, uint64_t len, const uint8_t* needle,
                                                           uint64_t n, int fold) {
    if (n == 0) return 0;
    /* Must come before the subtraction below, which would wrap around in unsigned arithmetic. */
    if (len < n) return UINT64_MAX;
    const uint64_t lastStart = len - n;
    const uint64_t middleLen = n > 2 ? n - 2 : 0;
    uint64_t pos = 0;
    if (lastStart >= 31) {
        const __m256i firstByte = _mm256_set1_epi8((char)needle[0]);
        const __m256i lastByte = _mm256_set1_epi8((char)needle[n - 1]);
        /* The second load ends at hay[pos + 31 + n - 1], so this bound keeps it within hay[len -
           1]. With len 40 and n 3, lastStart is 37: one block covers starts 0 to 31, and 32 to 37
           are tried singly. */
        while (pos + 31 <= lastStart) {
            __m256i a = _mm256_loadu_si256((const __m256i*)(hay + pos));
            __m256i b = _mm256_loadu_si256((const __m256i*)(hay + pos + n - 1));
            if (fold) {
                a = fold32(a);
                b = fold32(b);
            }
            uint32_t mask = (uint32_t)_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(a, firstByte), _mm256_cmpeq_epi8(b, lastByte)));
            while (mask) {
                unsigned lane = (unsigned)__builtin_ctz(mask);
                if (bytes_equal(hay + pos + lane + 1, needle + 1, middleLen, fold)) return pos + lane;
                /* Drops the lowest set bit, so candidates are tried from left to right. */
                mask &= mask - 1;
            }
            pos += 32;
        }
    }
    /* A single test is enough: at most 31 starts are left here, and at most 15 after this block. */
    if (pos + 15 <= lastStart) {
        __m128i a = _mm_loadu_si128((const __m128i*)(hay + pos));
        __m128i b = _mm_loadu_si128((const __m128i*)(hay + pos + n - 1));
        if (fold) {
            a = fold16(a);
            b = fold16(b);
        }
        unsigned mask = (unsigned)_mm_movemask_epi8(_mm_and_si128(
            _mm_cmpeq_epi8(a, _mm_set1_epi8((char)needle[0])), _mm_cmpeq_epi8(b, _mm_set1_epi8((char)needle[n - 1]))));
        while (mask) {
            unsigned lane = (unsigned)__builtin_ctz(mask);
            if (bytes_equal(hay + pos + lane + 1, needle + 1, middleLen, fold)) return pos + lane;
            mask &= mask - 1;
        }
        pos += 16;
    }
    for (; pos <= lastStart; ++pos)
        if (bytes_equal(hay + pos, needle, n, fold)) return pos;
    return UINT64_MAX;
}

uint64_t vorn_find_avx2(const uint8_t* hay, uint64_t len, const uint8_t* needle, uint64_t n, uint32_t caseSensitive) {
    /* The constant last argument lets each inlined copy of the search drop its fold branches. */
    return caseSensitive ? find(hay, len, needle, n, 0) : find(hay, len, needle, n, 1);
}
