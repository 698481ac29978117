#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "system/Trash.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// A name that is not UTF-8 cannot pass through Qt's file functions unchanged: they would trash the
// file whose name holds the replacement character instead. Nothing may move then.
TEST(TrashTest, ANameQtCannotCarryIsRefusedRatherThanTrashingItsLookAlike) {
    nuvra::test::TempTree tree;
    ::setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    const std::string invalid = tree.write("docs/bad-\xff-name.txt", "mine");
    const std::string lookAlike = tree.write("docs/bad-\xef\xbf\xbd-name.txt", "someone else's");
    std::optional<bool> moved;
    Trash::move(invalid, [&](bool ok) { moved = ok; });
    ASSERT_TRUE(waitFor([&] { return moved.has_value(); }));
    EXPECT_FALSE(*moved);
    EXPECT_TRUE(std::filesystem::exists(invalid));
    EXPECT_TRUE(std::filesystem::exists(lookAlike));
}

}  // namespace
}  // namespace nuvra::app
