#ifndef VORN_VALIDATE_H
#define VORN_VALIDATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The structural checks a loaded index must pass before any other code trusts its columns; returns 1
 * when all hold, 0 otherwise:
 * - count > 0; namesLen and altLen below 2^32;
 * - nameOff[0] = 0, nameOff[count] = namesLen, never decreasing;
 * - the root (id 0): parent 0, flags exactly dir (live), kind folder, empty name;
 * - every kind at most 8; for every id i >= 1: parent[i] < i, the parent is a folder, and a live entry's
 *   parent is live (compaction and path walks rely on sweeping having reached every deleted subtree);
 * - the number of entries flagged deleted equals deletedCount;
 * - altOff[0] = 0, altOff[altCount] = altLen, never decreasing; every altOwner below count, never
 *   decreasing;
 * - homeIndex is 0xFFFFFFFF or below count.
 * Reads nameOff[0 ..= count], parents, flags and kinds [0 ..< count], altOff[0 ..= altCount] and
 * altOwner[0 ..< altCount]; never touches the name arenas. */
int vorn_validate_index(const uint32_t* nameOff, const uint32_t* parents, const uint8_t* flags, const uint8_t* kinds,
                        uint64_t count, uint64_t namesLen, const uint32_t* altOff, const uint32_t* altOwner,
                        uint64_t altCount, uint64_t altLen, uint32_t homeIndex, uint32_t deletedCount);

#ifdef __cplusplus
}
#endif

#endif
