/* Byte-at-a-time twins of the vector kernels: written for obviousness, not speed, and kept apart from
 * the vector code so that a fault in one is not copied into the other. The tests hold the two equal. */
#include "vorn_entry.h"
#include "vorn_match.h"

/* Gives the plain reference answers for searching, splitting, grading and scoring names, one byte
   at a time. The searches all rest on one comparison at a fixed position, which folds the name but
   not the needle, so an insensitive needle must already be lower case. Grading runs that
   comparison at each position and judges where the hit lies; scoring turns the grade into points
   and adds terms read from the entry's columns. Entry ids index those columns directly, and
   nothing is kept between calls. */
static uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + ('a' - 'A')) : c; }

/* The caller must make sure that n bytes are readable at s. With n 0 nothing is read and the
   result is 1. */
static int occurs_at(const uint8_t* s, const uint8_t* needle, uint64_t n, uint32_t caseSensitive) {
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t c = caseSensitive ? s[i] : lower(s[i]);
        if (c != needle[i]) return 0;
    }
    return 1;
}

int vorn_contains_scalar(const char* haystack, uint64_t haystackLen, const char* needle, uint64_t needleLen,
                         uint32_t caseSensitive) {
    if (needleLen > haystackLen) return 0;
    /* The last start tried is haystackLen - needleLen: 5 bytes and a needle of 2 give starts 0 to
       3. An empty needle matches at once, even in an empty haystack. */
    for (uint64_t p = 0; p + needleLen <= haystackLen; ++p)
        if (occurs_at((const uint8_t*)haystack + p, (const uint8_t*)needle, needleLen, caseSensitive)) return 1;
    return 0;
}

uint64_t vorn_scan_entries_scalar(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                  const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                  uint64_t outCapacity, uint32_t* resume) {
    uint64_t count = 0;
    for (uint32_t j = first; j < end; ++j) {
        /* Checked before the entry is looked at, so the caller can continue from *resume without
           losing or repeating an id. With capacity 2 and matches at 11 and 14, the scan stops at
           15. If the last entry fills the output, the loop simply ends and *resume becomes end. */
        if (count == outCapacity) {
            *resume = j;
            return count;
        }
        uint64_t len = offsets[j + 1] - offsets[j];
        /* Searching each name by itself rules out matches across two names. The length test keeps
           empty names out even for an empty needle, which the search would accept. */
        if (len > 0 && vorn_contains_scalar(names + offsets[j], len, needle, needleLen, caseSensitive))
            out[count++] = j;
    }
    *resume = end;
    return count;
}

uint64_t vorn_split_byte_scalar(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                uint8_t needle, uint32_t caseSensitive, uint32_t* starts, uint32_t* inside,
                                uint64_t* insideCount) {
    uint64_t startCount = 0;
    *insideCount = 0;
    for (uint32_t j = first; j < end; ++j) {
        const char* name = names + offsets[j];
        uint64_t len = offsets[j + 1] - offsets[j];
        /* The first byte is tested first, so a name that starts with the needle and holds it again
           later is listed only in starts. */
        if (len > 0 && occurs_at((const uint8_t*)name, &needle, 1, caseSensitive))
            starts[startCount++] = j;
        else if (len > 0 && vorn_contains_scalar(name, len, (const char*)&needle, 1, caseSensitive))
            inside[(*insideCount)++] = j;
    }
    return startCount;
}

/* The cast matters: where char is signed, bytes of 0x80 and up would be negative and never reach
   the limit. */
static int has_high_byte(const char* s, uint64_t len) {
    for (uint64_t i = 0; i < len; ++i)
        if ((uint8_t)s[i] >= 0x80) return 1;
    return 0;
}

uint64_t vorn_scan_candidates_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                     const char* needle, uint64_t needleLen, uint32_t caseSensitive,
                                     int32_t keepNonAscii, uint32_t* out) {
    uint64_t written = 0;
    for (uint64_t k = 0; k < count; ++k) {
        uint32_t id = ids[k];
        const char* name = names + offsets[id];
        uint64_t len = offsets[id + 1] - offsets[id];
        /* The id was read before this write and written never exceeds k, so out may be the ids
           array itself: only slots already read are overwritten. */
        if (vorn_contains_scalar(name, len, needle, needleLen, caseSensitive) ||
            (keepNonAscii && has_high_byte(name, len)))
            out[written++] = id;
    }
    return written;
}

static int is_separator(uint8_t c) {
    return c == ' ' || c == '(' || c == '+' || c == ',' || c == '-' || c == '.' || c == '[' || c == '_';
}
static int is_lower(uint8_t c) { return c >= 'a' && c <= 'z'; }
static int is_upper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
static int is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
static int is_letter(uint8_t c) { return is_lower(c) || is_upper(c); }

/* Expects the needle to occur at p, and s to be the name as stored, since folding would hide the
   case changes tested below. */
static int grade(const uint8_t* s, uint64_t len, uint64_t n, uint64_t p) {
    if (p == 0) {
        if (len == n) return 4;
        if (s[n] != '.') return 3;
        /* A second dot lowers the grade: a needle of 6 bytes on "report.pdf" gets 4, one of 7 on
           "archive.tar.gz" gets 3. Reading s[n] above is in range because len is greater than n
           here. */
        for (uint64_t i = n + 1; i < len; ++i)
            if (s[i] == '.') return 3;
        return 4;
    }
    uint8_t before = s[p - 1], start = s[p];
    /* A word starts after a separator, at a lower-to-upper change, where ASCII turns into
       non-ASCII, or between a digit and a letter. "file" in "myFile" gets 2, in "profile" 1. */
    if (is_separator(before) || (is_lower(before) && is_upper(start)) || (before < 0x80 && start >= 0x80) ||
        (is_digit(before) && is_letter(start)) || (is_digit(start) && is_letter(before)))
        return 2;
    return 1;
}

int vorn_match_quality_scalar(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                              uint32_t caseSensitive) {
    /* An empty needle grades 0 here, although the containment search accepts it everywhere. */
    if (needleLen == 0 || needleLen > nameLen) return 0;
    const uint8_t* s = (const uint8_t*)name;
    int best = 0;
    for (uint64_t p = 0; p + needleLen <= nameLen; ++p) {
        if (!occurs_at(s + p, (const uint8_t*)needle, needleLen, caseSensitive)) continue;
        int g = grade(s, nameLen, needleLen, p);
        /* Stopping at the first grade of 2 or more loses nothing: 3 and 4 arise only at position
           0, which is tried first, and later positions give 2 at most. A grade of 1 keeps looking,
           since a later occurrence may start a word. */
        if (g >= 2) return g;
        best = 1;
    }
    return best;
}

/* Sums all parts of the score that do not depend on where the needle occurs, so the floor test can
   use it before any search. */
static int64_t score_terms(uint32_t id, uint64_t len, uint64_t needleLen, const uint8_t* flags, const uint8_t* kinds,
                           const uint8_t* depths, const uint32_t* mtimes, uint32_t now) {
    int64_t score = 0;
    uint8_t f = flags[id];
    int hidden = (f & VORN_FLAG_HIDDEN) != 0, noise = (f & VORN_FLAG_NOISE) != 0,
        inPackage = (f & VORN_FLAG_IN_PACKAGE) != 0, userArea = (f & VORN_FLAG_USER_AREA) != 0;
    if (userArea && !hidden && !noise && !inPackage) score += VORN_RELEVANCE_USER_AREA_BONUS;
    if (kinds[id] == VORN_KIND_APP) score += VORN_RELEVANCE_APPLICATION_BONUS;
    if (kinds[id] == VORN_KIND_FOLDER) score += VORN_RELEVANCE_FOLDER_BONUS;
    /* Widened to signed 64 bits before subtracting, so an mtime later than now gives a negative
       age instead of a huge one. It is then set to 0 and earns the day bonus. */
    int64_t age = (int64_t)now - (int64_t)mtimes[id];
    if (age < 0) age = 0;
    /* The first limit that holds ends the chain, so at most one age bonus is added. An age exactly
       on a limit still counts as within it. */
    if (age <= VORN_RELEVANCE_DAY_SECONDS)
        score += VORN_RELEVANCE_DAY_BONUS;
    else if (age <= VORN_RELEVANCE_WEEK_SECONDS)
        score += VORN_RELEVANCE_WEEK_BONUS;
    else if (age <= VORN_RELEVANCE_MONTH_SECONDS)
        score += VORN_RELEVANCE_MONTH_BONUS;
    else if (age <= VORN_RELEVANCE_YEAR_SECONDS)
        score += VORN_RELEVANCE_YEAR_BONUS;
    if (noise) score -= VORN_RELEVANCE_NOISE_PENALTY;
    if (inPackage) score -= VORN_RELEVANCE_IN_PACKAGE_PENALTY;
    if (hidden) score -= VORN_RELEVANCE_HIDDEN_PENALTY;
    /* Guards the unsigned subtraction: the floor kernel also calls this for names shorter than the
       needle. A needle of 4 in a name of 10 is charged for 6 extra bytes, or for the cap if that
       is smaller. */
    if (len > needleLen) {
        uint64_t extra = len - needleLen;
        score -= VORN_RELEVANCE_EXTRA_LENGTH_PENALTY *
                 (int64_t)(extra < VORN_RELEVANCE_EXTRA_LENGTH_CAP ? extra : VORN_RELEVANCE_EXTRA_LENGTH_CAP);
    }
    score -= VORN_RELEVANCE_DEPTH_PENALTY *
             (int64_t)(depths[id] < VORN_RELEVANCE_DEPTH_CAP ? depths[id] : VORN_RELEVANCE_DEPTH_CAP);
    return score;
}

static int32_t score_one(uint32_t id, const char* names, const uint32_t* offsets, const uint8_t* flags,
                         const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes, const char* needle,
                         uint64_t needleLen, uint32_t caseSensitive, uint32_t now) {
    const char* name = names + offsets[id];
    uint64_t len = offsets[id + 1] - offsets[id];
    int q = vorn_match_quality_scalar(name, len, needle, needleLen, caseSensitive);
    /* Only an insensitive search asks for the further check; a case-sensitive miss is final even
       for a non-ASCII name. */
    if (q == 0) return (caseSensitive == 0 && has_high_byte(name, len)) ? VORN_SCORE_NEEDS_CHECK : VORN_SCORE_NO_MATCH;
    return (int32_t)(VORN_RELEVANCE_QUALITY_BASE + VORN_RELEVANCE_QUALITY_STEP * q +
                     score_terms(id, len, needleLen, flags, kinds, depths, mtimes, now));
}

void vorn_score_name_batch_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                  const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths,
                                  const uint32_t* mtimes, const char* needle, uint64_t needleLen,
                                  uint32_t caseSensitive, uint32_t now, int32_t* scores) {
    for (uint64_t k = 0; k < count; ++k)
        scores[k] =
            score_one(ids[k], names, offsets, flags, kinds, depths, mtimes, needle, needleLen, caseSensitive, now);
}

void vorn_score_name_floor_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                  const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths,
                                  const uint32_t* mtimes, const char* needle, uint64_t needleLen,
                                  uint32_t caseSensitive, uint32_t now, int32_t floor, uint32_t prefixes,
                                  int32_t* scores) {
    for (uint64_t k = 0; k < count; ++k) {
        uint32_t id = ids[k];
        uint64_t len = offsets[id + 1] - offsets[id];
        /* The length test must come first, or the comparison could read on past the end of this
           name. */
        int prefix = len >= needleLen &&
                     occurs_at((const uint8_t*)names + offsets[id], (const uint8_t*)needle, needleLen, caseSensitive);
        /* An upper bound for a name that does not start with the needle: 2 is the best grade away
           from position 0, and the other terms are exactly those of the final score. */
        int64_t bestInside = VORN_RELEVANCE_QUALITY_BASE + VORN_RELEVANCE_QUALITY_STEP * 2 +
                             score_terms(id, len, needleLen, flags, kinds, depths, mtimes, now);
        /* The conditional covers the whole right-hand side, so the floor counts only when prefixes
           is 0. A bound equal to the floor is still graded. */
        if (prefixes ? !prefix : prefix || bestInside < floor)
            scores[k] = VORN_SCORE_SKIPPED;
        else
            scores[k] =
                score_one(id, names, offsets, flags, kinds, depths, mtimes, needle, needleLen, caseSensitive, now);
    }
}
