#ifndef VORN_MATCH_H
#define VORN_MATCH_H

#include <stdint.h>

#include "vorn_entry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The matching kernels of search: pure functions over the store's columns that allocate nothing, never
 * fail and share no state. Text is compared byte-wise as UTF-8. When caseSensitive is 0, only the
 * ASCII letters A-Z of the name fold to lower case; the needle or pattern is expected in lower case
 * already. Names of entry i are names[offsets[i] .. offsets[i + 1]).
 *
 * Boolean results are 0 or 1. Every kernel reads exactly the bytes its contract line names and never
 * beyond them: the vector loads (16 bytes, 32 with AVX2) run only while a whole block of start positions
 * lies inside the searched range, so no padding after a column is needed and no alignment is assumed. */

/* Score of a name the needle does not occur in. */
#define VORN_SCORE_NO_MATCH INT32_MIN
/* Score of a non-ASCII name without a plain match: its alternate names decide, by a slower path. */
#define VORN_SCORE_NEEDS_CHECK (INT32_MIN + 1)
/* Score of a name left ungraded: below the floor asked for, or on the other side of the prefix rule. */
#define VORN_SCORE_SKIPPED (INT32_MIN + 2)

/* Ids of the entries in first ..< end whose name contains the needle, ascending, each once; a match
 * straddling two names does not count. Stops after outCapacity ids and stores the entry to continue
 * from in *resume (end when the range is exhausted, first when outCapacity is 0).
 * Reads offsets[first ..= end] and names[offsets[first] .. offsets[end]); writes out[0 .. result). */
uint64_t vorn_scan_entries(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end, const char* needle,
                           uint64_t needleLen, uint32_t caseSensitive, uint32_t* out, uint64_t outCapacity,
                           uint32_t* resume);

/* The entries in first ..< end whose name holds the one-byte needle, split by where: those whose name
 * starts with it into starts (their count returned), the others into inside (their count in
 * *insideCount), each ascending.
 * Reads offsets[first ..= end] and names[offsets[first] .. offsets[end]); may write anywhere in
 * starts[0 .. end - first) and inside[0 .. end - first). */
uint64_t vorn_split_byte(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end, uint8_t needle,
                         uint32_t caseSensitive, uint32_t* starts, uint32_t* inside, uint64_t* insideCount);

/* The entries in first ..< end whose name starts with the needle, ascending, into out; their count
 * returned. None for an empty needle.
 * Reads offsets[first ..= end] and at most needleLen bytes of each name; may write anywhere in
 * out[0 .. end - first). */
uint64_t vorn_list_prefixes(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                            const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out);

/* Ids in first ..< end that are not deleted, whose kind (kinds[j] & 0x1F) is a set bit of allowedKinds
 * and, when mask is not null, whose mask byte is non-zero.
 * Reads flags, kinds and mask at first ..< end; may write anywhere in out[0 .. end - first). */
uint64_t vorn_filter_entries(uint32_t first, uint32_t end, const uint8_t* flags, const uint8_t* kinds,
                             uint32_t allowedKinds, const uint8_t* mask, uint32_t* out);

/* Whether the needle occurs in the haystack; an empty needle always does.
 * Reads haystack[0 .. haystackLen) and needle[0 .. needleLen). */
int vorn_contains(const char* haystack, uint64_t haystackLen, const char* needle, uint64_t needleLen,
                  uint32_t caseSensitive);

/* The input ids, in order, whose name contains the needle, plus (when keepNonAscii) those whose name
 * has a byte of 0x80 or more. out may be ids itself.
 * Reads ids[0 .. count), offsets[id], offsets[id + 1] and each such name; writes at most count ids. */
uint64_t vorn_scan_candidates(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                              const char* needle, uint64_t needleLen, uint32_t caseSensitive, int32_t keepNonAscii,
                              uint32_t* out);

/* Reads at most min(nameLen, needleLen) bytes of each side. */
int vorn_has_prefix(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen, uint32_t caseSensitive);
/* Reads at most the last needleLen bytes of the name and the whole needle. */
int vorn_has_suffix(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen, uint32_t caseSensitive);
/* Reads nothing when the lengths differ, else both sides whole. */
int vorn_equals(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen, uint32_t caseSensitive);

/* 4: the needle is the whole name or the whole name before its only "."; 3: a prefix; 2: starts a
 * word; 1: inside a word only; 0: absent or empty needle.
 * Reads name[0 .. nameLen) and needle[0 .. needleLen). */
int vorn_match_quality(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                       uint32_t caseSensitive);

/* Whole-name wildcard match: "*" any run of characters, "?" one whole UTF-8 character, every other
 * byte literal ("[" included).
 * Reads pattern[0 .. patternLen) and name[0 .. nameLen). */
int vorn_glob_match(const char* pattern, uint64_t patternLen, const char* name, uint64_t nameLen,
                    int32_t caseSensitive);

/* Natural order for sorting by name: ASCII letters fold, digit runs compare by value, then the run
 * with fewer leading zeros first. Returns -1, 0 or 1.
 * Reads left[0 .. leftLen) and right[0 .. rightLen). */
int vorn_name_compare(const char* left, uint64_t leftLen, const char* right, uint64_t rightLen);

/* Relevance of each listed entry's name for a plain needle, written to scores[k] for ids[k]:
 * VORN_SCORE_NO_MATCH or VORN_SCORE_NEEDS_CHECK without an occurrence.
 * Reads ids[0 .. count), each id's offsets pair, name, flag, kind, depth and mtime; writes scores[0 .. count). */
void vorn_score_name_batch(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                           const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes,
                           const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t now,
                           int32_t* scores);

/* vorn_score_name_batch in two halves, for names known to hold the needle. With prefixes 1, the names
 * that start with the needle get their score and the others VORN_SCORE_SKIPPED. With prefixes 0, the
 * names that start with the needle get VORN_SCORE_SKIPPED, and so do the others whose score would stay
 * below floor even at quality 2, unsearched; the rest get their score. A score given is the one
 * vorn_score_name_batch gives. Reads what vorn_score_name_batch reads; writes scores[0 .. count). */
/* The most a name that holds the needle without starting with it can score: quality 2, every bonus
 * (the larger of the two kind bonuses) and no penalty. Above a floor this high, the second half has no
 * name to grade. */
#define VORN_SCORE_INSIDE_MAX                                                                           \
    (VORN_RELEVANCE_QUALITY_BASE + VORN_RELEVANCE_QUALITY_STEP * 2 + VORN_RELEVANCE_USER_AREA_BONUS +  \
     (VORN_RELEVANCE_APPLICATION_BONUS > VORN_RELEVANCE_FOLDER_BONUS ? VORN_RELEVANCE_APPLICATION_BONUS \
                                                                     : VORN_RELEVANCE_FOLDER_BONUS) +    \
     VORN_RELEVANCE_DAY_BONUS)
void vorn_score_name_floor(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                           const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths, const uint32_t* mtimes,
                           const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t now, int32_t floor,
                           uint32_t prefixes, int32_t* scores);

/* The arena scan with a fixed instruction set; vorn_scan_entries picks one on first use (AVX2 when
 * the CPU has it). vorn_scan_entries_avx2 requires vorn_cpu_has_avx2(). Same contract and results. */
uint64_t vorn_scan_entries_sse2(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                uint64_t outCapacity, uint32_t* resume);
uint64_t vorn_scan_entries_avx2(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                uint64_t outCapacity, uint32_t* resume);
int vorn_cpu_has_avx2(void);

/* Byte-at-a-time twins of the vector kernels with the same contracts and results; the tests use them
 * as the reference. */
uint64_t vorn_scan_entries_scalar(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                  const char* needle, uint64_t needleLen, uint32_t caseSensitive, uint32_t* out,
                                  uint64_t outCapacity, uint32_t* resume);
uint64_t vorn_split_byte_scalar(const char* names, const uint32_t* offsets, uint32_t first, uint32_t end,
                                uint8_t needle, uint32_t caseSensitive, uint32_t* starts, uint32_t* inside,
                                uint64_t* insideCount);
int vorn_contains_scalar(const char* haystack, uint64_t haystackLen, const char* needle, uint64_t needleLen,
                         uint32_t caseSensitive);
uint64_t vorn_scan_candidates_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                     const char* needle, uint64_t needleLen, uint32_t caseSensitive,
                                     int32_t keepNonAscii, uint32_t* out);
int vorn_match_quality_scalar(const char* name, uint64_t nameLen, const char* needle, uint64_t needleLen,
                              uint32_t caseSensitive);
void vorn_score_name_batch_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                  const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths,
                                  const uint32_t* mtimes, const char* needle, uint64_t needleLen,
                                  uint32_t caseSensitive, uint32_t now, int32_t* scores);
void vorn_score_name_floor_scalar(const uint32_t* ids, uint64_t count, const char* names, const uint32_t* offsets,
                                  const uint8_t* flags, const uint8_t* kinds, const uint8_t* depths,
                                  const uint32_t* mtimes, const char* needle, uint64_t needleLen,
                                  uint32_t caseSensitive, uint32_t now, int32_t floor, uint32_t prefixes,
                                  int32_t* scores);

#ifdef __cplusplus
}
#endif

#endif
