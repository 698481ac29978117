// CRC-32C: published answers (a constant shared by both implementations would pass the differential
// test), the instruction against the table on random data, piece by piece and joined, and every short
// length and alignment with the data against an inaccessible page.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "GuardedBuffer.h"
#include "vorn_crc32c.h"

namespace nuvra {
namespace {

using test::GuardedBuffer;

struct Implementation {
    const char* name;
    uint32_t (*crc)(uint32_t, const void*, uint64_t);
};

std::vector<Implementation> implementations() {
    std::vector<Implementation> all{{.name = "table", .crc = vorn_crc32c_scalar},
                                    {.name = "dispatch", .crc = vorn_crc32c}};
    if (vorn_cpu_has_sse42()) all.push_back({.name = "sse4.2", .crc = vorn_crc32c_sse42});
    return all;
}

std::string randomBytes(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// RFC 3720's iSCSI test vectors and the customary check value.
TEST(Crc32c, KnownAnswers) {
    std::string ascending(32, '\0');
    for (int i = 0; i < 32; ++i) ascending[i] = static_cast<char>(i);
    const struct {
        const char* what;
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {.what = "nothing", .bytes = "", .crc = 0},
        {.what = "check value", .bytes = "123456789", .crc = 0xE3069283},
        {.what = "32 zeros", .bytes = std::string(32, '\0'), .crc = 0x8A9136AA},
        {.what = "32 ones", .bytes = std::string(32, '\xFF'), .crc = 0x62A8AB43},
        {.what = "0 to 31", .bytes = ascending, .crc = 0x46DD794E},
    };
    for (const Implementation& implementation : implementations())
        for (const auto& c : cases)
            EXPECT_EQ(implementation.crc(0, c.bytes.data(), c.bytes.size()), c.crc)
                << implementation.name << ": " << c.what;
}

// Lengths around the three-stream blocks (8 KiB each), cut at odd places: continuing a checksum and
// joining two must give the checksum of the whole.
TEST(Crc32c, PiecesAndJoinsMatchTheWholeOnRandomData) {
    const std::string data = randomBytes(3 * 8192 * 4 + 77, 29);
    for (size_t length : {size_t{0}, size_t{7}, size_t{3 * 8192 - 1}, size_t{3 * 8192}, size_t{3 * 8192 + 9},
                          size_t{6 * 8192 + 3}, data.size()}) {
        SCOPED_TRACE(length);
        const uint32_t whole = vorn_crc32c_scalar(0, data.data(), length);
        for (const Implementation& implementation : implementations()) {
            EXPECT_EQ(implementation.crc(0, data.data(), length), whole) << implementation.name;
            for (size_t cut : {length / 3, length / 2 + 5}) {
                if (cut > length) continue;
                const uint32_t head = implementation.crc(0, data.data(), cut);
                EXPECT_EQ(implementation.crc(head, data.data() + cut, length - cut), whole) << implementation.name;
                const uint32_t tail = implementation.crc(0, data.data() + cut, length - cut);
                EXPECT_EQ(vorn_crc32c_combine(head, tail, length - cut), whole) << implementation.name;
            }
        }
    }
}

TEST(Crc32c, ReadsOnlyItsRange) {
    const std::string data = randomBytes(3 * 8192 + 64, 7);
    for (GuardedBuffer::Edge edge : {GuardedBuffer::Edge::end, GuardedBuffer::Edge::start}) {
        GuardedBuffer guarded(data.size(), edge);
        std::vector<size_t> lengths;
        for (size_t length = 0; length <= 64; ++length) lengths.push_back(length);
        for (size_t length = 3 * 8192 - 9; length <= data.size(); ++length) lengths.push_back(length);
        for (size_t length : lengths) {
            for (size_t skew = 0; skew < 8 && skew <= length; ++skew) {
                // The last length - skew bytes of the range, at every alignment.
                const char* at = guarded.place(data.data(), length) + skew;
                const uint32_t expected = vorn_crc32c_scalar(0, data.data() + skew, length - skew);
                for (const Implementation& implementation : implementations())
                    ASSERT_EQ(implementation.crc(0, at, length - skew), expected)
                        << implementation.name << " length " << length << " skew " << skew;
            }
        }
    }
}

}  // namespace
}  // namespace nuvra
