#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CliProcess.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::CliOutcome;
using test::runProgram;
using test::TempTree;

// The front runs the full program from beside its own file, never from beside the name it was started
// by: a link to nuvra-cli in a folder someone else controls, next to a planted libexec/nuvra/nuvra-cli,
// must still run the real one.
TEST(FrontCli, ALinkBesideAPlantedProgramStillRunsTheRealOne) {
    TempTree tree;
    const std::string planted = tree.write("libexec/nuvra/nuvra-cli", "#!/bin/sh\necho planted\n");
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
    const std::string link = tree.symlink("bin/nuvra-cli", NUVRA_CLI_PATH);
    const CliOutcome linked = runProgram({link, "index", "--help"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out.find("planted"), std::string::npos);
    EXPECT_TRUE(linked.out.starts_with("usage: nuvra-cli index")) << linked.out;
}

}  // namespace
}  // namespace nuvra
