#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/ParallelLoop.h"

namespace nuvra {
namespace {

// The helpers started from a thread of normal priority keep it, though the first loop comes from a
// lowered one, as the index's load does in the application. ctest runs each test in a process of its
// own, so the pool is started here.
TEST(ParallelLoop, HelpersKeepThePriorityOfTheThreadThatStartedThem) {
    startParallelLoop();
    std::atomic<int> ran{0};
    std::thread lowered([&] {
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5), 0);
        concurrentPerform(16, [&](size_t) { ++ran; });
    });
    lowered.join();
    EXPECT_EQ(ran.load(), 16);
    int helpers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "nuvra.pool") continue;
        ++helpers;
        // The nice value is the 19th field of stat; the name before it is in parentheses.
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int k = 3; k <= 19; ++k) fields >> field;
        EXPECT_EQ(field, "0") << task.path();
    }
    EXPECT_EQ(helpers, activeProcessorCount() - 1);
}

}  // namespace
}  // namespace nuvra
