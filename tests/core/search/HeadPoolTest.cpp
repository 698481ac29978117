// The pool that keeps a bounded search's head: whatever the order the entries come in and however
// many share the score at the cut, it gives the first `limit` of the full order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "search/HeadPool.h"

namespace nuvra {
namespace {

bool before(const Ranked& a, const Ranked& b) { return a.score != b.score ? a.score > b.score : a.id < b.id; }

TEST(HeadPool, KeepsTheFirstOfTheFullOrder) {
    std::mt19937 rng(5);
    for (const int scores : {1, 3, 50}) {  // one score for all: every cut falls inside a tie
        std::vector<Ranked> entries;
        for (uint32_t id = 0; id < 700; ++id)
            entries.push_back(Ranked{id, static_cast<int32_t>(rng() % static_cast<uint32_t>(scores))});
        std::shuffle(entries.begin(), entries.end(), rng);
        std::vector<Ranked> sorted = entries;
        std::sort(sorted.begin(), sorted.end(), before);
        for (const size_t limit :
             {size_t{0}, size_t{1}, size_t{7}, size_t{349}, size_t{350}, size_t{700}, size_t{900}}) {
            SCOPED_TRACE(std::to_string(scores) + " scores, limit " + std::to_string(limit));
            HeadPool pool;
            pool.reset(limit);
            int32_t worst = pool.worst();
            for (const Ranked& entry : entries) {
                pool.offer(entry, before);
                ASSERT_GE(pool.worst(), worst);  // it only rises
                worst = pool.worst();
            }
            std::vector<Ranked> head;
            pool.takeSorted(before, head);
            const std::vector<Ranked> expected(sorted.begin(),
                                               sorted.begin() + static_cast<ptrdiff_t>(std::min(limit, sorted.size())));
            EXPECT_EQ(head, expected);
            EXPECT_EQ(pool.size(), 0u);
            EXPECT_EQ(pool.worst(), INT32_MIN);
        }
    }
}

}  // namespace
}  // namespace nuvra
