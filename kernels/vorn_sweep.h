#ifndef VORN_SWEEP_H
#define VORN_SWEEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks deleted (flag bit 8) every live entry 1 ..< count whose parent is deleted, in one forward pass:
 * parents precede children, so a whole deleted subtree is reached. Writes the number of entries it
 * marked to *marked. Reads flags[0 ..< count] and parents[1 ..< count]; requires parents[i] < i. */
void vorn_sweep(uint8_t* flags, const uint32_t* parents, uint64_t count, uint32_t* marked);

#ifdef __cplusplus
}
#endif

#endif
