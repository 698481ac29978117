/*
 * Checks that a scan leaves nothing out unnoticed: paths too long for one system call, system
 * folders chosen as the root, and folders the user may not read. For the system folders, findBelow
 * builds a find command from the lists in IndexConfig and Classifier, and sortedLines turns both
 * outputs into sorted lists whose differences must be empty. The last test runs as another user
 * and checks the count of what could not be read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TempTree.h"
#include "index/Classifier.h"
#include "scan/IndexConfig.h"

namespace nuvra {
namespace {

using test::CliLaunch;
using test::CliOutcome;
using test::runCli;
using test::runProgram;
using test::TempTree;

// Splits at `end` and sorts, as std::set_difference needs. A last piece without `end` is kept:
// with a comma as `end`, "b,a," and "b,a" both give a, b. Empty text gives no lines.
std::vector<std::string> sortedLines(const std::string& text, char end) {
    std::vector<std::string> lines;
    for (size_t start = 0, stop; start < text.size(); start = stop + 1) {
        stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        lines.emplace_back(text, start, stop - start);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What find lists below `root` on its device, pruned where the standard lists leave something out
// inside any folder: excluded paths, excluded and dependency folder names, and the insides of packages.
std::vector<std::string> findBelow(const std::string& root) {
    const IndexConfig standard = IndexConfig::standard(/*limited=*/false);
    std::vector<std::string> argv{"find", root, "-xdev", "-mindepth", "1", "("};
    auto alternative = [&](std::vector<std::string> test) {
        // Joins the tests with -o, except right after the opening bracket: ( -path A -o -path B.
        if (argv.back() != "(") argv.push_back("-o");
        argv.insert(argv.end(), test.begin(), test.end());
    };
    for (const std::string& path : standard.excludedPathBytes()) alternative({"-path", path});
    for (const std::string& name : standard.excludedNames()) alternative({"-type", "d", "-name", name});
    for (std::string_view name : IndexConfig::dependencyNames())
        alternative({"-type", "d", "-name", std::string(name)});
    // A match in the first group is pruned without being printed. A folder with a package
    // extension is printed and then pruned, so it is listed but its content is not; everything
    // else is printed.
    argv.insert(argv.end(), {")", "-prune", "-o", "-type", "d", "("});
    for (std::string_view ext : Classifier::packages()) alternative({"-iname", "*." + std::string(ext)});
    argv.insert(argv.end(), {")", "-print0", "-prune", "-o", "-print0"});
    argv[0] = "/usr/bin/find";
    CliOutcome listed = runProgram(argv);
    EXPECT_EQ(listed.status, 0) << listed.err;
    return sortedLines(listed.out, '\0');
}

// 30 levels of 200-byte names, as `find` lists them: the root's child, 30 folders and the leaf.
TEST(ScanCompletenessCli, PathsLongerThanPathMaxAreIndexedCompletely) {
    TempTree tree;
    const std::string leaf = tree.deepChain("root", 30, 200, "leaf.txt");
    // 30 folders of 200 bytes and a slash each make 6030 bytes, beyond the 4096 of PATH_MAX on
    // Linux.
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

// A system folder chosen as the root is indexed whole. /usr lies on the way to the launchers that the
// standard lists keep, and that kept only the way there.
TEST(ScanCompletenessCli, ChosenSystemFolderIsIndexedAsFindListsIt) {
    int tested = 0;
    for (std::string_view folder : IndexConfig::systemRoots()) {
        const std::string root(folder);
        // find gets the resolved path, since by default it does not follow a link given as its
        // start, as /bin often is. A folder this machine lacks is skipped.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(root.c_str(), nullptr), &std::free);
        if (!real) continue;
        SCOPED_TRACE(root);
        ++tested;
        // NUL separates the paths because a file name may hold a newline.
        CliOutcome run = runCli({"search", "--root", root, "--print0", "--", "*"});
        // Status 1 only means an empty result, which a folder without entries gives.
        EXPECT_LE(run.status, 1) << run.err;
        const std::vector<std::string> indexed = sortedLines(run.out, '\0');
        const std::vector<std::string> listed = findBelow(real.get());
        EXPECT_EQ(indexed.size(), listed.size());
        std::vector<std::string> missing, extra;
        std::set_difference(listed.begin(), listed.end(), indexed.begin(), indexed.end(), std::back_inserter(missing));
        std::set_difference(indexed.begin(), indexed.end(), listed.begin(), listed.end(), std::back_inserter(extra));
        // At most five of each are shown; the sizes compared above give the full extent.
        missing.resize(std::min<size_t>(missing.size(), 5));
        extra.resize(std::min<size_t>(extra.size(), 5));
        EXPECT_EQ(missing, std::vector<std::string>{}) << "listed by find, not indexed";
        EXPECT_EQ(extra, std::vector<std::string>{}) << "indexed, not listed by find";
    }
    // Without this the test would pass having compared nothing.
    EXPECT_GT(tested, 0);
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
    // User 65534 owns none of these folders and has no extra groups, so mode 0700 shuts it out of
    // both locked ones.
    CliLaunch asNobody;
    asNobody.runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    asNobody.fullProgram = true;
    CliOutcome run = runCli({"search", "--root", tree.path("root"), "a.txt"}, asNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, tree.path("root/open/a.txt") + "\n");
    // The two locked folders are counted, not the files in them, which the scan could not see.
    EXPECT_TRUE(
        run.err.starts_with("nuvra-cli: 2 entries could not be read; the index lacks them or what lies below "
                            "them\n1 results in "))
        << run.err;
}

}  // namespace
}  // namespace nuvra
