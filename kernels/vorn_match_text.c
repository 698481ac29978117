/* Kernels without a vector path: names are short, so a plain loop is as fast as setting one up. */
#include <assert.h>

#include "vorn_entry.h"
#include "vorn_match.h"

static inline uint8_t fold_byte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c | 0x20) : c; }

static inline int bytes_equal(const uint8_t* name, const uint8_t* needle, uint64_t n, uint32_t caseSensitive) {
    if (caseSensitive) {
        for (uint64_t i = 0; i < n; ++i)
            if (name[i] != needle[i]) return 0;
    } else {
        for (uint64_t i = 0; i < n; ++i)
            if (fold_byte(name[i]) != needle[i]) return 0;
    }
    return 1;
}

uint64_t vorn_filter_entries(uint32_t first, uint32_t end, const uint8_t* flags, const uint8_t* kinds,
                             uint32_t allowedKinds, const uint8_t* mask, uint32_t* out) {
    assert(first <= end);
    uint64_t count = 0;
    /* Branch-free: the id is always stored and the count advances only when it qualifies, so the loop
     * runs at the same speed whatever fraction of entries passes. */
    if (mask) {
        for (uint32_t j = first; j < end; ++j) {
            out[count] = j;
            count +=
                ((flags[j] & VORN_FLAG_DELETED) == 0) & ((allowedKinds >> (kinds[j] & 0x1F)) & 1u) & (mask[j] != 0);
        }
    } else {
        for (uint32_t j = first; j < end; ++j) {
            out[count] = j;
            count += ((flags[j] & VORN_FLAG_DELETED) == 0) & ((allowedKinds >> (kinds[j] & 0x1F)) & 1u);
        }
    }
    return count;
}

uint64_t vorn_list_prefixes(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                            const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out) {
    assert(first <= end);
    if (needleLen == 0) return 0;
    /* The first byte turns away nearly every name: a lower-case letter of a needle compared folded
     * matches either case, anything else as it is. Only the few it lets through are compared whole. */
    const uint8_t head = (uint8_t)needle[0];
    const uint8_t fold = !caseSensitive && head >= 'a' && head <= 'z' ? 0x20 : 0;
    uint64_t count = 0;
    uint32_t start = offsets[first];
    for (uint32_t j = first; j < end; ++j) {
        const uint32_t stop = offsets[j + 1];
        if (stop - start >= needleLen && ((uint8_t)names[start] | fold) == head &&
            bytes_equal((const uint8_t*)names + start, (const uint8_t*)needle, needleLen, caseSensitive))
            out[count++] = j;
        start = stop;
    }
    return count;
}

int vorn_has_prefix(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                    uint32_t caseSensitive) {
    if (nameLen < needleLen) return 0;
    return bytes_equal((const uint8_t*)name, (const uint8_t*)needle, needleLen, caseSensitive);
}

int vorn_has_suffix(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                    uint32_t caseSensitive) {
    if (nameLen < needleLen) return 0;
    return bytes_equal((const uint8_t*)name + (nameLen - needleLen), (const uint8_t*)needle, needleLen, caseSensitive);
}

int vorn_equals(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen, uint32_t caseSensitive) {
    if (nameLen != needleLen) return 0;
    return bytes_equal((const uint8_t*)name, (const uint8_t*)needle, needleLen, caseSensitive);
}

/* The position after the UTF-8 character starting at i: its lead byte and any continuation bytes. */
static inline uint64_t next_char(const uint8_t* s, uint64_t len, uint64_t i) {
    ++i;
    while (i < len && (s[i] & 0xC0) == 0x80) ++i;
    return i;
}

int vorn_glob_match(const char* pattern, uint64_t patternLen, const char* name, uint64_t nameLen,
                    int32_t caseSensitive) {
    const uint8_t* p = (const uint8_t*)pattern;
    const uint8_t* s = (const uint8_t*)name;
    uint64_t pi = 0, si = 0;
    /* One backtracking point, the latest star: where matching resumes after it and how much of the name
     * it has absorbed. Whatever an earlier star could absorb, the latest one can absorb as well, so
     * going back further never finds a match this misses. */
    int haveStar = 0;
    uint64_t afterStar = 0, starEnd = 0;
    while (si < nameLen) {
        if (pi < patternLen) {
            uint8_t pc = p[pi];
            if (pc == '*') {
                while (pi < patternLen && p[pi] == '*') ++pi;
                /* A star that ends the pattern takes whatever is left, without walking it. */
                if (pi == patternLen) return 1;
                haveStar = 1;
                afterStar = pi;
                starEnd = si;
                continue;
            }
            if (pc == '?') {
                ++pi;
                si = next_char(s, nameLen, si);
                continue;
            }
            uint8_t sc = caseSensitive ? s[si] : fold_byte(s[si]);
            if (pc == sc) {
                ++pi;
                ++si;
                continue;
            }
        }
        if (!haveStar) return 0;
        starEnd = next_char(s, nameLen, starEnd);
        si = starEnd;
        pi = afterStar;
    }
    while (pi < patternLen && p[pi] == '*') ++pi;
    return pi == patternLen;
}

static inline int is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

int vorn_name_compare(const char* left, uint64_t leftLen, const char* right, uint64_t rightLen) {
    const uint8_t* a = (const uint8_t*)left;
    const uint8_t* b = (const uint8_t*)right;
    uint64_t i = 0, j = 0;
    while (i < leftLen && j < rightLen) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            /* Digit runs compare by value without converting, so runs of any length work. */
            uint64_t ai = i, bj = j;
            while (ai < leftLen && a[ai] == '0') ++ai;
            while (bj < rightLen && b[bj] == '0') ++bj;
            uint64_t aEnd = ai, bEnd = bj;
            while (aEnd < leftLen && is_digit(a[aEnd])) ++aEnd;
            while (bEnd < rightLen && is_digit(b[bEnd])) ++bEnd;
            uint64_t aDigits = aEnd - ai, bDigits = bEnd - bj;
            if (aDigits != bDigits) return aDigits < bDigits ? -1 : 1;
            for (; ai < aEnd; ++ai, ++bj)
                if (a[ai] != b[bj]) return a[ai] < b[bj] ? -1 : 1;
            uint64_t aRun = aEnd - i, bRun = bEnd - j;
            if (aRun != bRun) return aRun < bRun ? -1 : 1;
            i = aEnd;
            j = bEnd;
            continue;
        }
        uint8_t x = fold_byte(a[i]), y = fold_byte(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i == leftLen && j == rightLen) return 0;
    return i == leftLen ? -1 : 1;
}
