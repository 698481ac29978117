/*
 * Runs nuvra-cli search as a separate process on a small tree and compares its exit status,
 * standard output and standard error with the expected text. run starts the program in a
 * controlled environment and collects its outputs from files; search adds the fixture's own folder
 * as the root, and golden puts that folder's path into the expected text. Fixed sizes and times in
 * the fixture make order and dates predictable. Later tests save an index first and search that,
 * also when it is damaged or when the session bus is silent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TempTree.h"

extern char** environ;

namespace nuvra {
namespace {

using test::TempTree;

struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs nuvra-cli with `args`, HOME pointing at `home` so the fixture counts as the user's own area.
Output run(const std::vector<std::string>& args, const std::string& home) {
    // One folder serves all runs of the process. Each run truncates the same two files, so they
    // are read back before run returns, and runs must not overlap.
    static const TempTree capture;
    const std::string outPath = capture.path("out"), errPath = capture.path("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argStrings = {NUVRA_CLI_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A fixed language and time zone keep name order and the dates of --long the same from machine
    // to machine.
    std::vector<std::string> envStrings = {"HOME=" + home, "LANG=C.UTF-8", "TZ=UTC"};
    // LC_ variables and LANGUAGE would outrank LANG, so they are dropped with the old values of
    // the three set above. Everything else is passed on, such as DBUS_SESSION_BUS_ADDRESS, which
    // the silent bus test sets in its own process.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "LANG=", 5) != 0 && std::strncmp(*e, "TZ=", 3) != 0 &&
            std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
            envStrings.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Output output;
    if (posix_spawn(&pid, NUVRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) return output;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output.out = slurp(outPath);
    output.err = slurp(errPath);
    return output;
}

// 2020-01-02T03:04:05Z and one day later: old enough that recency plays no part in the ranking.
constexpr time_t older = 1577934245;
constexpr time_t newer = older + 86400;

// Sets access and modification time alike, on a link itself rather than its target. ASSERT_EQ
// returns only from this function, so the caller goes on after a failure.
void setTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SearchCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The sizes matter to --long and --sort size: 1234 bytes is shown as 1 KB, 20 as 20 bytes.
        setTime(tree.write("docs/report.pdf", std::string(1234, 'x')), older);
        setTime(tree.write("docs/Report-2024.pdf", std::string(20, 'x')), newer);
        setTime(tree.write("docs/notes.txt", "notes"), older);
        setTime(tree.write("photos/IMG_001.jpg", std::string(300, 'x')), newer);
        setTime(tree.write("-draft.txt", "d"), older);
        setTime(tree.write("src/main.c", "int main;"), older);
        // Folders come last, because creating a file in a folder changes the folder's own
        // modification time.
        for (const char* folder : {"docs", "photos", "src"}) setTime(tree.path(folder), older);
    }

    // --root goes before the test's own arguments, so that a "--" among them does not turn it into
    // a search term.
    Output search(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--root", tree.root()});
        return run(args, tree.root());
    }

    // Golden text with "{root}" standing for the fixture's folder.
    std::string golden(const std::string& text) const {
        // The braces are escaped because they are special in a regular expression. In the
        // replacement a $ would be special, so the fixture's path must hold none.
        return std::regex_replace(text, std::regex("\\{root\\}"), tree.root());
    }

    TempTree tree;
};

// total counts the matches, not the lines printed. regex_match covers the whole of standard error,
// so an extra warning fails too.
void expectSummary(const Output& output, int total) {
    EXPECT_TRUE(std::regex_match(output.err, std::regex(std::to_string(total) + " results in [0-9]+\\.[0-9] ms\n")))
        << output.err;
}

TEST_F(SearchCli, PrintsPathsInResultOrder) {
    // Names sort upwards by default, while size starts with the largest and modified with the
    // newest; --ascending on size gives 20, 300 and 1234 bytes. The --print0 row is joined from
    // pieces because a string built from a literal ends at its first NUL.
    const struct {
        std::vector<std::string> args;
        std::string out;
        int total;
    } cases[] = {
        {.args = {"report"}, .out = "{root}/docs/report.pdf\n{root}/docs/Report-2024.pdf\n", .total = 2},
        {.args = {"--limit", "1", "report"}, .out = "{root}/docs/report.pdf\n", .total = 2},
        {.args = {"report", "--limit=0"}, .out = "", .total = 2},
        {.args = {"--count", "report"}, .out = "2\n", .total = 2},
        {.args = {"--print0", "report"},
         .out = std::string("{root}/docs/report.pdf") + '\0' + "{root}/docs/Report-2024.pdf" + '\0',
         .total = 2},
        {.args = {"--long", "report"},
         .out = "1 KB\t2020/1/2\t{root}/docs/report.pdf\n"
                "20 bytes\t2020/1/3\t{root}/docs/Report-2024.pdf\n",
         .total = 2},
        {.args = {"--sort", "name", "ext:txt"}, .out = "{root}/-draft.txt\n{root}/docs/notes.txt\n", .total = 2},
        {.args = {"--sort", "name", "--descending", "ext:txt"},
         .out = "{root}/docs/notes.txt\n{root}/-draft.txt\n",
         .total = 2},
        {.args = {"--sort=size", "--ascending", "*.pdf|*.jpg"},
         .out = "{root}/docs/Report-2024.pdf\n{root}/photos/IMG_001.jpg\n{root}/docs/report.pdf\n",
         .total = 3},
        {.args = {"--sort=size", "pdf"}, .out = "{root}/docs/report.pdf\n{root}/docs/Report-2024.pdf\n", .total = 2},
        {.args = {"--sort", "modified", "ext:pdf"},
         .out = "{root}/docs/Report-2024.pdf\n{root}/docs/report.pdf\n",
         .total = 2},
        {.args = {"--kind", "image", "i"}, .out = "{root}/photos/IMG_001.jpg\n", .total = 1},
        {.args = {"--kind", "folder", "o"}, .out = "{root}/docs\n{root}/photos\n", .total = 2},
        {.args = {"--", "-draft"}, .out = "{root}/-draft.txt\n", .total = 1},
        {.args = {"--sort", "name", "docs/"},
         .out = "{root}/docs/notes.txt\n{root}/docs/Report-2024.pdf\n{root}/docs/report.pdf\n",
         .total = 3},
        {.args = {"regex:^IMG_[0-9]+"}, .out = "{root}/photos/IMG_001.jpg\n", .total = 1},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Output output = search(c.args);
        // The status follows the matches and not the output: --limit=0 prints nothing for its 2
        // matches and still ends with 0.
        EXPECT_EQ(output.status, c.total > 0 ? 0 : 1);
        EXPECT_EQ(output.out, golden(c.out));
        expectSummary(output, c.total);
    }
}

// Separate from the table above: a Chinese name found by its pinyin, and not without it.
TEST_F(SearchCli, ChineseNamesMatchTheirPinyin) {
    // wd are the first letters of wen dang, the pinyin of the name. The file's content is wd too,
    // but the --no-pinyin run finds nothing, so it is the name that makes the match.
    setTime(tree.write("文档.txt", "wd"), older);
    const Output output = search({"wd"});
    EXPECT_EQ(output.status, 0);
    EXPECT_EQ(output.out, golden("{root}/文档.txt\n"));
    expectSummary(output, 1);
    const Output off = search({"--no-pinyin", "wd"});
    EXPECT_EQ(off.status, 1);
    EXPECT_EQ(off.out, "");
    const Output sorted = search({"--sort", "name", "ext:txt"});
    EXPECT_EQ(sorted.out, golden("{root}/-draft.txt\n{root}/docs/notes.txt\n{root}/文档.txt\n"));
}

TEST_F(SearchCli, NothingMatchedExitsWithOne) {
    const Output output = search({"zzzzqqq"});
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.out, "");
    expectSummary(output, 0);
    // --count prints a 0 where a plain search prints nothing, but the status is 1 either way.
    const Output counted = search({"--count", "zzzzqqq"});
    EXPECT_EQ(counted.status, 1);
    EXPECT_EQ(counted.out, "0\n");
}

TEST_F(SearchCli, UsageErrorsAreOneLineAndExitTwo) {
    // The empty row gives no search term at all, and -draft is taken for an option, where the
    // table above finds the file by putting -- in front.
    const std::vector<std::vector<std::string>> cases = {
        {"--sort", "bogus", "report"}, {"--kind", "bogus", "report"},
        {"--limit", "-1", "report"},   {"--limit", "x", "report"},
        {"--frobnicate", "report"},    {},
        {"--count=yes", "report"},     {"-draft"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Output output = search(args);
        EXPECT_EQ(output.status, 2);
        EXPECT_EQ(output.out, "");
        EXPECT_TRUE(std::regex_match(output.err, std::regex("nuvra-cli: [^\n]+\n"))) << output.err;
    }
    // A term with more alternatives than a search box should ever need is refused, not run.
    std::string alternatives = "a0";
    for (int i = 1; i <= 100; ++i) alternatives += "|a" + std::to_string(i);
    const Output refused = search({alternatives});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(std::regex_match(refused.err, std::regex("nuvra-cli: query refused: [^\n]+\n"))) << refused.err;

    const Output missing = run({"search", "--root", tree.path("missing"), "report"}, tree.root());
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(std::regex_match(missing.err, std::regex("nuvra-cli: [^\n]+\n"))) << missing.err;
}

TEST_F(SearchCli, SearchesTheSavedIndexAndExplainsAMissingOrDamagedOne) {
    const std::string db = tree.path("saved/index.nuvra");
    const Output indexed = run({"index", "--root", tree.path("docs"), "--db", db}, tree.root());
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    const Output found = run({"search", "--db", db, "--sort", "name", "report"}, tree.root());
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, golden("{root}/docs/Report-2024.pdf\n{root}/docs/report.pdf\n"));
    expectSummary(found, 2);

    const Output missing = run({"search", "--db", tree.path("nothing.nuvra"), "report"}, tree.root());
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, golden("nuvra-cli: no index at {root}/nothing.nuvra; run nuvra-cli index first\n"));

    const std::string damaged = tree.write("damaged.nuvra", "VORNIDX but not really an index");
    const Output broken = run({"search", "--db", damaged, "report"}, tree.root());
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err, "nuvra-cli: cannot load index " + damaged + "\n");

    // One byte of a name changed: the file still loads, and only its checksum gives it away.
    std::string bytes = slurp(db);
    // The index holds names as plain bytes, so the name can be found in the file.
    const size_t name = bytes.find("Report-2024");
    ASSERT_NE(name, std::string::npos);
    // One byte for another keeps every length and offset as it was. report.pdf would still match,
    // so the empty output below shows that the refusal comes before any result is printed.
    bytes[name] = 'X';
    const std::string renamed = tree.write("renamed.nuvra", bytes);
    const Output refused = run({"search", "--db", renamed, "report"}, tree.root());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "nuvra-cli: index " + renamed + " is damaged; run nuvra-cli index again\n");

    const Output both = run({"search", "--db", db, "--root", tree.root(), "report"}, tree.root());
    EXPECT_EQ(both.status, 2);
}

// Something listens where the session bus should be and never speaks: the search must not wait out
// the application's reply time (10 s) before the file answers.
TEST_F(SearchCli, ASocketThatNeverAnswersAsTheBusLeavesTheSearchToTheFileWithoutWaiting) {
    const std::string db = tree.path("saved/index.nuvra");
    ASSERT_EQ(run({"index", "--root", tree.path("docs"), "--db", db}, tree.root()).status, 0);
    const std::string socketPath = tree.path("silent-bus");
    // Close-on-exec keeps the listener out of the program that run starts.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array; strictly less leaves room for the closing NUL, which the copy
    // takes along.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never accepted
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because setenv may make the pointer from getenv invalid.
    const std::string savedAddress = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const Output found = run({"search", "--db", db, "--sort", "name", "report"}, tree.root());
    const auto waited = std::chrono::steady_clock::now() - start;
    // Put back before the checks, since later tests in this process pass the same environment on
    // to their programs.
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::close(listener);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, golden("{root}/docs/Report-2024.pdf\n{root}/docs/report.pdf\n"));
    // Half of the 10 seconds: a full wait for the reply fails, while a slow machine still has
    // room.
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST_F(SearchCli, HelpDocumentsEveryOption) {
    const Output output = run({"search", "--help"}, tree.root());
    EXPECT_EQ(output.status, 0);
    // The list is kept by hand, so a new option is checked only once it is added here.
    for (const char* option : {"--db", "--root", "--sort", "--ascending", "--descending", "--kind", "--no-pinyin", "--limit",
                               "--count", "--print0", "--long", "--exclude"})
        EXPECT_NE(output.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace nuvra
