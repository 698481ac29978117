#ifndef VORN_HASH_H
#define VORN_HASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name lookup table: open addressing with linear probing over (parent id, name) keys, hashed with
 * 64-bit FNV-1a. When caseSensitive is 0, ASCII A-Z fold to lower case in hashing and comparison; no
 * other byte folds. Empty slots hold 0xFFFFFFFF. */

/* Reads exactly len bytes of name. */
uint64_t vorn_entry_hash(uint32_t parent, const char* name, uint32_t len, int caseSensitive);

/* Slot of a hash in a table of capacity slots: the high half of mix(hash) * capacity (any capacity),
 * where mix spreads the low bits FNV-1a leaves weak. */
uint64_t vorn_hash_slot(uint64_t hash, uint64_t capacity);

/* Fills all capacity slots for ids 0 ..< count, lower ids first in each probe run. Requires
 * capacity > count. Reads parents[0 ..< count], nameOff[0 ..< count + 1] and the names they cover. */
void vorn_build_hash(uint32_t* table, uint64_t capacity, const uint32_t* parents, const char* names,
                     const uint32_t* nameOff, uint64_t count, int caseSensitive);

/* Reads exactly aLen and bLen bytes. */
int vorn_name_equal(const char* a, uint32_t aLen, const char* b, uint32_t bLen, int caseSensitive);
int vorn_name_equal_folded(const char* a, uint32_t aLen, const char* b, uint32_t bLen);

#ifdef __cplusplus
}
#endif

#endif
