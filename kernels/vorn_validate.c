/*
 * Makes one forward pass over the entry columns and one over the alt columns, returning 0 at the
 * first broken rule; a parent id is range-checked before it serves as a subscript.
 */
#include "vorn_validate.h"

#include "vorn_entry.h"

#define VORN_NO_ENTRY 0xFFFFFFFFu

int vorn_validate_index(const uint32_t* nameOff, const uint32_t* parents, const uint8_t* flags, const uint8_t* kinds,
                        uint64_t count, uint64_t namesLen, const uint32_t* altOff, const uint32_t* altOwner,
                        uint64_t altCount, uint64_t altLen, uint32_t homeIndex, uint32_t deletedCount) {
    /* The largest count accepted is 0xFFFFFFFF, which makes the largest id 0xFFFFFFFE, so no entry
       can share the value that means no entry. */
    if (count == 0 || count > VORN_NO_ENTRY) return 0;
    if (namesLen > 0xFFFFFFFFull || altLen > 0xFFFFFFFFull || altCount > 0xFFFFFFFFull) return 0;

    if (nameOff[0] != 0 || nameOff[count] != namesLen) return 0;
    if (parents[0] != 0 || flags[0] != VORN_FLAG_DIR || kinds[0] != VORN_KIND_FOLDER || nameOff[1] != 0) return 0;

    uint64_t deleted = 0;
    uint32_t previous = 0;
    for (uint64_t i = 1; i < count; ++i) {
        uint32_t offset = nameOff[i];
        uint32_t parent = parents[i];
        uint8_t f = flags[i];
        if (offset < previous || kinds[i] > VORN_KIND_MAX || parent >= i) return 0;
        /* The parent was itself checked earlier in the pass, so testing one level is enough to
           cover the whole chain up to the root. */
        uint8_t parentFlags = flags[parent];
        if ((parentFlags & VORN_FLAG_DIR) == 0) return 0;
        if ((f & VORN_FLAG_DELETED) == 0 && (parentFlags & VORN_FLAG_DELETED) != 0) return 0;
        deleted += (f & VORN_FLAG_DELETED) != 0;
        previous = offset;
    }
    if (nameOff[count] < previous || deleted != deletedCount) return 0;

    if (altOff[0] != 0 || altOff[altCount] != altLen) return 0;
    uint32_t previousOwner = 0;
    for (uint64_t k = 0; k < altCount; ++k) {
        if (altOff[k + 1] < altOff[k]) return 0;
        if (altOwner[k] >= count || altOwner[k] < previousOwner) return 0;
        previousOwner = altOwner[k];
    }

    return homeIndex == VORN_NO_ENTRY || homeIndex < count;
}
