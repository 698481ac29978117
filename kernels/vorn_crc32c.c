/* CRC-32C: the table-driven reference, the combination of checksums, and the dispatch. */
#include "vorn_crc32c.h"

#include <stdatomic.h>
#include <string.h>

#define VORN_CRC32C_POLY 0x82F63B78u

/* Slicing by 8: table[k][b] is the checksum of byte b followed by k zero bytes. Built once; racing first
 * callers write the same values. */
static uint32_t crc_table[8][256];
static atomic_int crc_table_ready;

static void build_table(void) {
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ VORN_CRC32C_POLY : c >> 1;
        crc_table[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = crc_table[0][b];
        for (int k = 1; k < 8; ++k) {
            c = crc_table[0][c & 0xFF] ^ (c >> 8);
            crc_table[k][b] = c;
        }
    }
    atomic_store_explicit(&crc_table_ready, 1, memory_order_release);
}

uint32_t vorn_crc32c_scalar(uint32_t crc, const void* data, uint64_t length) {
    if (!atomic_load_explicit(&crc_table_ready, memory_order_acquire)) build_table();
    const unsigned char* p = (const unsigned char*)data;
    uint32_t c = ~crc;
    for (; length >= 8; p += 8, length -= 8) {
        uint64_t word;
        memcpy(&word, p, 8); /* little-endian: the first byte is the low one */
        word ^= c;
        c = crc_table[7][word & 0xFF] ^ crc_table[6][(word >> 8) & 0xFF] ^ crc_table[5][(word >> 16) & 0xFF] ^
            crc_table[4][(word >> 24) & 0xFF] ^ crc_table[3][(word >> 32) & 0xFF] ^ crc_table[2][(word >> 40) & 0xFF] ^
            crc_table[1][(word >> 48) & 0xFF] ^ crc_table[0][word >> 56];
    }
    for (; length > 0; --length) c = crc_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

/* Polynomials modulo the CRC's, bit-reflected like the checksums: bit 31 is x^0. The product of a and b. */
static uint32_t multiply_mod(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ VORN_CRC32C_POLY : b >> 1;
    }
    return product;
}

uint32_t vorn_crc32c_zeros(uint64_t length) {
    /* x^(8 * length): square-and-multiply over the bits of the length in bits. */
    uint32_t result = 1u << 31, power = 1u << 30; /* x^0, x^1 */
    for (uint64_t bits = length * 8; bits != 0; bits >>= 1) {
        if (bits & 1) result = multiply_mod(result, power);
        power = multiply_mod(power, power);
    }
    return result;
}

uint32_t vorn_crc32c_shift(uint32_t crc, uint32_t zeros) { return multiply_mod(zeros, crc); }

uint32_t vorn_crc32c_combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    return vorn_crc32c_shift(crcA, vorn_crc32c_zeros(lengthB)) ^ crcB;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VORN_HAVE_SSE42 1
#else
#define VORN_HAVE_SSE42 0
#endif

int vorn_cpu_has_sse42(void) {
#if VORN_HAVE_SSE42
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
#else
    return 0;
#endif
}

typedef uint32_t (*crc32c_fn)(uint32_t, const void*, uint64_t);
static _Atomic(crc32c_fn) crc32c_chosen;

/* The instruction when the CPU has it: bench_persistence's BM_Checksum (the 43.6 MB file of a
 * 1,000,000-entry index, warm) measured 2.5 ms against 24 to 36 ms for the table. Chosen on first
 * use; racing first calls store the same value, so a relaxed atomic suffices. */
uint32_t vorn_crc32c(uint32_t crc, const void* data, uint64_t length) {
    crc32c_fn chosen = atomic_load_explicit(&crc32c_chosen, memory_order_relaxed);
    if (!chosen) {
#if VORN_HAVE_SSE42
        chosen = vorn_cpu_has_sse42() ? vorn_crc32c_sse42 : vorn_crc32c_scalar;
#else
        chosen = vorn_crc32c_scalar;
#endif
        atomic_store_explicit(&crc32c_chosen, chosen, memory_order_relaxed);
    }
    return chosen(crc, data, length);
}
