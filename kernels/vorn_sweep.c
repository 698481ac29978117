#include "vorn_sweep.h"

#include <assert.h>

#include "vorn_entry.h"

/* A child may sit in the same group of eight as its parent, so the steps stay in order and each one
 * sees the marks of the steps before it; unrolling only removes the loop overhead per entry. */
#define VORN_SWEEP_STEP(i)                                                               \
    do {                                                                                 \
        uint8_t f = flags[(i)];                                                          \
        assert(parents[(i)] < (i));                                                      \
        if ((f & VORN_FLAG_DELETED) == 0 && (flags[parents[(i)]] & VORN_FLAG_DELETED)) { \
            flags[(i)] = (uint8_t)(f | VORN_FLAG_DELETED);                               \
            ++n;                                                                         \
        }                                                                                \
    } while (0)

void vorn_sweep(uint8_t* flags, const uint32_t* parents, uint64_t count, uint32_t* marked) {
    uint32_t n = 0;
    if (count < 2) {
        *marked = 0;
        return;
    }
    uint64_t i = 1;
    for (; i + 8 <= count; i += 8) {
        VORN_SWEEP_STEP(i);
        VORN_SWEEP_STEP(i + 1);
        VORN_SWEEP_STEP(i + 2);
        VORN_SWEEP_STEP(i + 3);
        VORN_SWEEP_STEP(i + 4);
        VORN_SWEEP_STEP(i + 5);
        VORN_SWEEP_STEP(i + 6);
        VORN_SWEEP_STEP(i + 7);
    }
    for (; i < count; ++i) VORN_SWEEP_STEP(i);
    *marked = n;
}
