#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CliProcess.h"
#include "TempTree.h"

namespace nuvra {
namespace {

using test::CliLaunch;
using test::CliOutcome;
using test::runCli;
using test::TempTree;

// 30 levels of 200-byte names, as `find` lists them: the root's child, 30 folders and the leaf.
TEST(ScanCompletenessCli, PathsLongerThanPathMaxAreIndexedCompletely) {
    TempTree tree;
    const std::string leaf = tree.deepChain("root", 30, 200, "leaf.txt");
    ASSERT_GT(leaf.size(), 6000u);
    const std::string db = tree.path("x.nuvra");
    CliOutcome index = runCli({"index", "--root", tree.path("root"), "--db", db});
    EXPECT_EQ(index.status, 0);
    EXPECT_TRUE(index.out.starts_with("indexed 32 entries (31 folders)")) << index.out;
    EXPECT_EQ(index.err, "");

    CliOutcome search = runCli({"search", "--db", db, "leaf.txt"});
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.out, leaf + "\n");
}

// What a scan cannot read is said once, with the count, and the rest is indexed.
TEST(ScanCompletenessCli, UnreadableEntriesAreCountedOnStandardError) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    TempTree tree;
    tree.write("root/open/a.txt");
    tree.write("root/locked-1/secret.txt");
    tree.write("root/locked-2/secret.txt");
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("root/locked-1").c_str(), 0700);
    ::chmod(tree.path("root/locked-2").c_str(), 0700);
    CliLaunch asNobody;
    asNobody.runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    CliOutcome run = runCli({"search", "--root", tree.path("root"), "a.txt"}, asNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, tree.path("root/open/a.txt") + "\n");
    EXPECT_TRUE(
        run.err.starts_with("nuvra-cli: 2 entries could not be read; the index lacks them or what lies below "
                            "them\n1 results in "))
        << run.err;
}

}  // namespace
}  // namespace nuvra
