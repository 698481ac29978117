// vorn_sweep is unrolled by eight; the plain forward loop below is its reference. Forests are shaped
// so that children often sit in the same group of eight as their parent, where an unrolled version
// that read all flags before writing any would miss them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vorn_sweep.h"

namespace nuvra {
namespace {

constexpr uint8_t kDir = 1;
constexpr uint8_t kDeleted = 8;

uint32_t plainSweep(std::vector<uint8_t>& flags, const std::vector<uint32_t>& parents) {
    uint32_t marked = 0;
    for (size_t i = 1; i < flags.size(); ++i) {
        if ((flags[i] & kDeleted) == 0 && (flags[parents[i]] & kDeleted)) {
            flags[i] |= kDeleted;
            ++marked;
        }
    }
    return marked;
}

TEST(Sweep, MarksWholeDeletedSubtreesInOnePass) {
    // 0 ─ 1 ─ 2 ─ 3 ─ 4, and 0 ─ 5 ─ 6; 1 is deleted, 6 was already deleted.
    std::vector<uint32_t> parents = {0, 0, 1, 2, 3, 0, 5};
    std::vector<uint8_t> flags = {kDir, kDir | kDeleted, kDir, kDir, 0, kDir, kDeleted};
    uint32_t marked = 99;
    vorn_sweep(flags.data(), parents.data(), flags.size(), &marked);
    EXPECT_EQ(marked, 3u);
    EXPECT_EQ(flags, (std::vector<uint8_t>{kDir, kDir | kDeleted, kDir | kDeleted, kDir | kDeleted, kDeleted, kDir,
                                           kDeleted}));
    vorn_sweep(flags.data(), parents.data(), flags.size(), &marked);
    EXPECT_EQ(marked, 0u);

    for (uint64_t count : {0, 1}) {
        uint8_t root = kDir | kDeleted;
        uint32_t parent = 0;
        marked = 99;
        vorn_sweep(&root, &parent, count, &marked);
        EXPECT_EQ(marked, 0u) << count;
        EXPECT_EQ(root, kDir | kDeleted);
    }
}

TEST(Sweep, UnrolledLoopEqualsPlainLoop) {
    std::mt19937 random(7);
    for (int round = 0; round < 4000; ++round) {
        // Every length from 0 to 40 covers each remainder of the unrolled loop several times.
        size_t count = round < 41 * 20 ? static_cast<size_t>(round % 41) : 1 + random() % 3000;
        std::vector<uint32_t> parents(count, 0);
        std::vector<uint8_t> flags(count, 0);
        unsigned deleteOneIn = 2 + random() % 30;
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) {
                // Mostly close parents (same group of eight), sometimes far ones.
                uint32_t back = random() % 4 ? 1 + random() % 8 : 1 + random() % static_cast<uint32_t>(i);
                parents[i] = i >= back ? static_cast<uint32_t>(i - back) : 0;
            }
            flags[i] = random() % 3 ? kDir : 0;
            if (random() % deleteOneIn == 0) flags[i] |= kDeleted;
        }
        std::vector<uint8_t> expected = flags;
        uint32_t expectedMarked = plainSweep(expected, parents);
        uint32_t marked = 0;
        vorn_sweep(flags.data(), parents.data(), count, &marked);
        ASSERT_EQ(marked, expectedMarked) << "round " << round << " count " << count;
        ASSERT_EQ(flags, expected) << "round " << round << " count " << count;
    }
}

}  // namespace
}  // namespace nuvra
