/*
 * Runs nuvra-cli index through the shell and checks where the index file ends up, its permissions,
 * its content and what a failed save reports. Each test starts from the small tree the fixture
 * writes. The first one takes the saved path and size from the summary line, compares them with
 * the file on disk and then loads that file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "index/IndexStore.h"
#include "TempTree.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `nuvra-cli index` through the shell with the given environment assignments in front.
CliRun runIndex(const TempTree& scratch, const std::string& environment, const std::string& arguments) {
    std::string errPath = scratch.path("stderr");
    // env first drops the caller's own XDG_DATA_HOME, so that it counts only where a case sets it.
    // The shell splits these strings at spaces, so the paths in them must hold none.
    std::string command =
        "env -u XDG_DATA_HOME " + environment + " " + NUVRA_CLI_PATH + " index " + arguments + " 2>" + errPath;
    CliRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    // Read to the end before pclose, which closes the pipe and would cut off a program still
    // writing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

class IndexDb : public ::testing::Test {
protected:
    // The index of root gets four entries: root itself, a.txt, sub and sub/b.md. Two of them are
    // folders.
    void SetUp() override {
        tree_.write("root/a.txt", "a");
        tree_.write("root/sub/b.md", "b");
        tree_.mkdir("home");
    }
    std::string root() const { return tree_.path("root"); }

    TempTree tree_;
};

TEST_F(IndexDb, SavesWhereTheSummaryLineSays) {
    struct Case {
        const char* what;
        std::string environment;
        std::string db;  // empty: the default
        std::string expectedFile;
    } cases[] = {
        {.what = "--db",
         .environment = "HOME=" + tree_.path("home"),
         .db = tree_.path("new/folder/x.nuvra"),
         .expectedFile = tree_.path("new/folder/x.nuvra")},
        {.what = "XDG_DATA_HOME",
         .environment = "HOME=" + tree_.path("home") + " XDG_DATA_HOME=" + tree_.path("xdg"),
         .db = "",
         .expectedFile = tree_.path("xdg/nuvra/index.nuvra")},
        {.what = "home",
         .environment = "HOME=" + tree_.path("home"),
         .db = "",
         .expectedFile = tree_.path("home/.local/share/nuvra/index.nuvra")},
        {.what = "relative XDG_DATA_HOME is ignored",
         .environment = "HOME=" + tree_.path("home") + " XDG_DATA_HOME=relative",
         .db = "",
         .expectedFile = tree_.path("home/.local/share/nuvra/index.nuvra")},
    };
    for (const Case& c : cases) {
        // Two cases expect the same default file; without this, the one left by the first could
        // stand in for a save the second never made.
        fs::remove_all(tree_.path("home/.local"));
        CliRun run = runIndex(tree_, c.environment, "--root " + root() + (c.db.empty() ? "" : " --db " + c.db));
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        // match points into run.out, so run must stay unchanged while the groups are read.
        std::smatch match;
        std::regex line(
            "indexed 4 entries \\(2 folders\\) in [0-9]+ ms: scan [0-9]+ ms, build [0-9]+ ms, table [0-9]+ ms, "
            "threads [0-9]+, memory [0-9]+ bytes, saved to (.*) \\(([0-9]+) bytes\\)\n");
        ASSERT_TRUE(std::regex_match(run.out, match, line)) << c.what << ": " << run.out;
        EXPECT_EQ(match[1].str(), c.expectedFile) << c.what;
        EXPECT_EQ(std::stoull(match[2].str()), fs::file_size(c.expectedFile)) << c.what;
        // The file is to be 0600 and the folder the program made for it 0700; the mask leaves out
        // the set-id and sticky bits.
        EXPECT_EQ(fs::status(c.expectedFile).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << c.what;
        EXPECT_EQ(fs::status(fs::path(c.expectedFile).parent_path()).permissions() & fs::perms::all,
                  fs::perms::owner_all)
            << c.what;

        auto store = IndexStore::load(c.expectedFile);
        ASSERT_NE(store, nullptr) << c.what;
        EXPECT_EQ(store->rootPath(), root());
        EXPECT_EQ(store->liveCount(), 4);
        store->buildHash();
        EXPECT_TRUE(store->resolve(root() + "/sub/b.md").has_value()) << c.what;
    }
}

TEST_F(IndexDb, AFailedSaveIsOneErrorLineAndExitStatus2) {
    // A regular file in the place of the parent folder makes the save fail for root as well, where
    // a permission bit would not.
    tree_.write("blocker", "a file where a folder should be");
    CliRun run =
        runIndex(tree_, "HOME=" + tree_.path("home"), "--root " + root() + " --db " + tree_.path("blocker/x.nuvra"));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with("nuvra-cli: cannot save the index to " + tree_.path("blocker/x.nuvra"))) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // A failed --db save must not fall back to the default place.
    EXPECT_FALSE(fs::exists(tree_.path("home/.local")));
}

}  // namespace
}  // namespace nuvra
