#ifndef VORN_CRC32C_H
#define VORN_CRC32C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* CRC-32C (Castagnoli: reflected polynomial 0x82F63B78, initial and final XOR 0xFFFFFFFF), the
 * checksum iSCSI, ext4 and Btrfs use. `crc` is the checksum of the bytes that came before (0 for
 * none), so a message is checksummed piece by piece. Reads exactly data[0 .. length); any alignment.
 * Detects every error burst of at most 32 bits, so every change confined to 4 consecutive bytes. */
uint32_t vorn_crc32c(uint32_t crc, const void* data, uint64_t length);

/* The same with a fixed instruction set; vorn_crc32c picks one on first use. vorn_crc32c_sse42 requires
 * vorn_cpu_has_sse42(). The table-driven one is the reference the tests hold the other to. */
uint32_t vorn_crc32c_sse42(uint32_t crc, const void* data, uint64_t length);
uint32_t vorn_crc32c_scalar(uint32_t crc, const void* data, uint64_t length);
int vorn_cpu_has_sse42(void);

/* The checksum of A followed by B, from the checksums of A and B and the length of B. */
uint32_t vorn_crc32c_combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);
/* vorn_crc32c_combine in two steps, for a lengthB used many times: the operator is computed once by
 * vorn_crc32c_zeros(lengthB), then vorn_crc32c_shift(crcA, operator) ^ crcB is the combination. */
uint32_t vorn_crc32c_zeros(uint64_t length);
uint32_t vorn_crc32c_shift(uint32_t crc, uint32_t zeros);

#ifdef __cplusplus
}
#endif

#endif
