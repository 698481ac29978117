/*
 * Runs the command line program on a small indexed tree and checks the exit status and the start
 * of both output streams for command lines ending in "--". The index has to be built first,
 * because the search cases read the database it writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliProcess.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::CliLaunch;
using test::CliOutcome;
using test::runCli;
using test::TempTree;

// A last "--" ends the options and adds nothing: each command line behaves as it does without it.
TEST(TrailingDashes, EndTheOptionsAndAddNothing) {
    TempTree tree;
    tree.write("root/apple.txt", "a");
    const std::string root = tree.path("root"), db = tree.path("x.nuvra");
    ASSERT_EQ(runCli({"index", "--root", root, "--db", db}).status, 0);

    // In the second row the first "--" has already ended the options, so the last one counts as
    // part of the query and the search finds nothing, with status 1.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string errStart;
    } cases[] = {
        {.args = {"search", "--db", db, "apple", "--"},
         .status = 0,
         .out = root + "/apple.txt\n",
         .errStart = "1 results"},
        {.args = {"search", "--db", db, "--", "apple", "--"}, .status = 1, .out = "", .errStart = "0 results"},
        {.args = {"search", "--"}, .status = 2, .out = "", .errStart = "nuvra-cli: search needs a query"},
        {.args = {"index", "--root", root, "--db", db, "--"}, .status = 0, .out = "indexed 2 entries", .errStart = ""},
        {.args = {"watch", "--root", root, "--"}, .status = 0, .out = "", .errStart = ""},
    };
    for (const auto& c : cases) {
        CliOutcome run = runCli(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(run.status, c.status) << line << run.err;
        // Only the start is compared, and an empty expected string matches any output.
        EXPECT_TRUE(run.out.starts_with(c.out)) << line << run.out;
        EXPECT_TRUE(run.err.starts_with(c.errStart)) << line << run.err;
    }
}

}  // namespace
}  // namespace nuvra
