/* CRC-32C with the SSE4.2 instruction; compiled with -msse4.2 and reached only through the dispatch in
 * vorn_crc32c.c after the CPU has been checked. */
#include <nmmintrin.h>
#include <stdatomic.h>
#include <string.h>

#include "vorn_crc32c.h"

/* The instruction takes 3 cycles and can start one every cycle, so three independent streams over
 * three neighbouring blocks keep it busy; their checksums are then joined by two shifts. 8 KiB blocks
 * leave the two shifts (about 64 bit steps each) under 2 % of a block's time. One stream measured
 * 4.9 ms for 43.6 MB, three 2.5 ms. */
#define VORN_CRC32C_BLOCK 8192

static atomic_uint_fast32_t block_zeros; /* vorn_crc32c_zeros(block), 0 until known (it is never 0) */

static uint64_t step_bytes(uint64_t c, const unsigned char* p, uint64_t length) {
    for (; length >= 8; p += 8, length -= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        c = _mm_crc32_u64(c, word);
    }
    for (; length > 0; --length) c = _mm_crc32_u8((uint32_t)c, *p++);
    return c;
}

uint32_t vorn_crc32c_sse42(uint32_t crc, const void* data, uint64_t length) {
    const unsigned char* p = (const unsigned char*)data;
    uint64_t c = (uint32_t)~crc;
    if (length >= 3 * VORN_CRC32C_BLOCK) {
        uint32_t zeros = (uint32_t)atomic_load_explicit(&block_zeros, memory_order_relaxed);
        if (zeros == 0) {
            zeros = vorn_crc32c_zeros(VORN_CRC32C_BLOCK);
            atomic_store_explicit(&block_zeros, zeros, memory_order_relaxed);
        }
        for (; length >= 3 * VORN_CRC32C_BLOCK; p += 3 * VORN_CRC32C_BLOCK, length -= 3 * VORN_CRC32C_BLOCK) {
            uint64_t c1 = 0xFFFFFFFFu, c2 = 0xFFFFFFFFu;
            for (uint64_t at = 0; at < VORN_CRC32C_BLOCK; at += 8) {
                uint64_t w0, w1, w2;
                memcpy(&w0, p + at, 8);
                memcpy(&w1, p + VORN_CRC32C_BLOCK + at, 8);
                memcpy(&w2, p + 2 * VORN_CRC32C_BLOCK + at, 8);
                c = _mm_crc32_u64(c, w0);
                c1 = _mm_crc32_u64(c1, w1);
                c2 = _mm_crc32_u64(c2, w2);
            }
            uint32_t joined = vorn_crc32c_shift(~(uint32_t)c, zeros) ^ ~(uint32_t)c1;
            joined = vorn_crc32c_shift(joined, zeros) ^ ~(uint32_t)c2;
            c = (uint32_t)~joined;
        }
    }
    return ~(uint32_t)step_bytes(c, p, length);
}
