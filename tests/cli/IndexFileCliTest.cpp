#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "TempTree.h"
#include "index/IndexStore.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::CliLaunch;
using test::CliOutcome;
using test::runCli;
using test::TempTree;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class IndexFileCli : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 100; ++i) tree_.write("root/file-" + std::to_string(i) + ".txt", "x");
    }
    std::string root() const { return tree_.path("root"); }

    TempTree tree_;
};

// A --db path that holds something other than an index is refused before anything is scanned, and
// survives byte for byte.
TEST_F(IndexFileCli, ANonIndexDbIsLeftAsItIs) {
    const std::string text = tree_.write("precious.txt", "precious\n");
    const std::string folder = tree_.mkdir("empty-folder");
    for (const char* command : {"index", "watch"}) {
        for (const std::string& db : {text, folder}) {
            CliOutcome run = runCli({command, "--root", root(), "--db", db});
            EXPECT_EQ(run.status, 2) << command << " " << db;
            EXPECT_EQ(run.err, "nuvra-cli: " + db + " is not an index file; it is left as it is\n") << command;
            EXPECT_EQ(readFile(text), "precious\n") << command;
            EXPECT_TRUE(fs::is_directory(folder) && fs::is_empty(folder)) << command;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(tree_.root()), fs::directory_iterator()), 3);
}

// Output that cannot be written, a save over the file size limit and an index behind a folder that
// cannot be read each end with status 2 and the one line that names the cause.
TEST_F(IndexFileCli, FailuresToWriteOrReachAFileAreOneLineAndStatus2) {
    const std::string db = tree_.path("saved/x.nuvra");
    CliLaunch toFullDevice;
    toFullDevice.stdoutPath = "/dev/full";
    CliOutcome full = runCli({"search", "--root", root(), "file-1"}, toFullDevice);
    EXPECT_EQ(full.status, 2);
    EXPECT_TRUE(full.err.starts_with("nuvra-cli: cannot write to standard output: No space left on device"))
        << full.err;
    EXPECT_EQ(lines(full.err), 1) << full.err;

    CliLaunch underSizeLimit;
    underSizeLimit.fileSizeLimitBytes = 2048;
    CliOutcome limited = runCli({"index", "--root", root(), "--db", db}, underSizeLimit);
    EXPECT_EQ(limited.status, 2);
    EXPECT_TRUE(limited.err.starts_with("nuvra-cli: cannot save the index to " + db + ": File too large"))
        << limited.err;
    EXPECT_EQ(lines(limited.err), 1) << limited.err;
    EXPECT_TRUE(fs::is_empty(tree_.path("saved"))) << "the temporary file was left behind";

    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(runCli({"index", "--root", root(), "--db", db}).status, 0);
    ::chmod(tree_.root().c_str(), 0711);
    ::chmod(tree_.path("saved").c_str(), 0700);
    CliLaunch asNobody;
    asNobody.runner = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    asNobody.fullProgram = true;
    CliOutcome hidden = runCli({"search", "--db", db, "file"}, asNobody);
    EXPECT_EQ(hidden.status, 2);
    EXPECT_EQ(hidden.err, "nuvra-cli: cannot open index " + db + ": Permission denied\n");
}

// A root given as a symbolic link to a folder is followed once; the index holds where it leads.
TEST_F(IndexFileCli, ARootLinkIsResolvedOnce) {
    const std::string link = tree_.symlink("link", root());
    const std::string db = tree_.path("x.nuvra");
    CliOutcome run = runCli({"index", "--root", link, "--db", db});
    ASSERT_EQ(run.status, 0) << run.err;
    auto store = IndexStore::load(db);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->rootPath(), root());
    EXPECT_EQ(store->liveCount(), 101);
    EXPECT_NE(runCli({"index", "--help"}).out.find("symbolic link is resolved once"), std::string::npos);
}

}  // namespace
}  // namespace nuvra
