#include "vorn_hash.h"

#include <string.h>

#define VORN_FNV_OFFSET 0xcbf29ce484222325ull
#define VORN_FNV_PRIME 0x100000001b3ull

static inline unsigned char vorn_fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c | 0x20) : c; }

uint64_t vorn_entry_hash(uint32_t parent, const char* name, uint32_t len, int caseSensitive) {
    uint64_t h = VORN_FNV_OFFSET;
    for (int shift = 0; shift < 32; shift += 8) {
        h ^= (parent >> shift) & 0xFF;
        h *= VORN_FNV_PRIME;
    }
    const unsigned char* p = (const unsigned char*)name;
    if (caseSensitive) {
        for (uint32_t i = 0; i < len; ++i) {
            h ^= p[i];
            h *= VORN_FNV_PRIME;
        }
    } else {
        for (uint32_t i = 0; i < len; ++i) {
            h ^= vorn_fold(p[i]);
            h *= VORN_FNV_PRIME;
        }
    }
    return h;
}

uint64_t vorn_hash_slot(uint64_t hash, uint64_t capacity) {
    /* FNV-1a's last bytes reach only the hash's low bits, and the range reduction reads the high ones:
     * names that differ only at their end ("log.1", "log.2", ...) would share a handful of slots and
     * probe runs thousands long. A finalizing mix spreads every bit over the whole word first. */
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    return (uint64_t)(((unsigned __int128)hash * capacity) >> 64);
}

void vorn_build_hash(uint32_t* table, uint64_t capacity, const uint32_t* parents, const char* names,
                     const uint32_t* nameOff, uint64_t count, int caseSensitive) {
    memset(table, 0xFF, capacity * sizeof(uint32_t));
    for (uint64_t id = 0; id < count; ++id) {
        uint32_t start = nameOff[id];
        uint64_t hash = vorn_entry_hash(parents[id], names + start, nameOff[id + 1] - start, caseSensitive);
        uint64_t slot = vorn_hash_slot(hash, capacity);
        while (table[slot] != 0xFFFFFFFFu) {
            if (++slot == capacity) slot = 0;
        }
        table[slot] = (uint32_t)id;
    }
}

int vorn_name_equal_folded(const char* a, uint32_t aLen, const char* b, uint32_t bLen) {
    if (aLen != bLen) return 0;
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    for (uint32_t i = 0; i < aLen; ++i)
        if (vorn_fold(x[i]) != vorn_fold(y[i])) return 0;
    return 1;
}

int vorn_name_equal(const char* a, uint32_t aLen, const char* b, uint32_t bLen, int caseSensitive) {
    if (aLen != bLen) return 0;
    if (caseSensitive) return aLen == 0 || memcmp(a, b, aLen) == 0;
    return vorn_name_equal_folded(a, aLen, b, bLen);
}
