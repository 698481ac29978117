/*
 * Starts the watch command as a child process, sends it queries on standard input and checks the
 * answers on standard output together with the state and event lines on standard error. Text from
 * standard error is kept for the life of the object, so a wait can be met by a line read earlier,
 * while an answer is cut from its buffer once it is returned. The tests wait for a line on
 * standard error before their first query. Closing standard input in finish() ends the child and
 * yields its exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TempTree.h"

namespace {

using nuvra::test::TempTree;
using Clock = std::chrono::steady_clock;

// nuvra-cli watch as a child process with pipes on its three standard streams.
class WatchProcess {
public:
    explicit WatchProcess(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            // The descriptors now exist as 0, 1 and 2. If the child kept its copy of in[1], it
            // would never see the end of its own input when the parent closes the pipe.
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(NUVRA_CLI_PATH));
            argv.push_back(const_cast<char*>("watch"));
            // The pointers lead into the strings of the by-value parameter, which live until
            // execv; a null pointer has to end the array.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(NUVRA_CLI_PATH, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // inherited from the test process, and finish() would then return 127.
            _exit(127);
        }
        // The parent gives up the child's ends. With out[1] or err[1] still open here, read could
        // not report end of file after the child is gone.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    // After finish() both stdin_ and pid_ are -1 and only the two output pipes remain to be
    // closed. Otherwise, as when an assertion leaves the test early, the child is killed and then
    // reaped so that no zombie stays behind.
    ~WatchProcess() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(stdout_);
        close(stderr_);
    }

    // A partial write counts as a failure. ASSERT_EQ returns from the enclosing function, which is
    // why this one has to be void.
    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads the stream until `text` appears or the deadline passes; returns everything read so far.
    std::string waitFor(bool fromStderr, const std::string& text, double seconds = 10, int times = 1) {
        std::string& seen = fromStderr ? errText_ : outText_;
        int fd = fromStderr ? stderr_ : stdout_;
        // Counts matches in everything read so far, not just in new text, so `times` is a total
        // since the start of the process for standard error.
        auto count = [&] {
            int n = 0;
            for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
            return n;
        };
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        // The count is tested before the first poll, so text that is already buffered returns at
        // once. Polling in slices of 50 ms keeps the overrun past the deadline small.
        while (count() < times && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            // End of file or an error ends the wait early. The caller gets what was read and has
            // to check for the text itself.
            if (n <= 0) break;
            seen.append(buffer, static_cast<size_t>(n));
        }
        return seen;
    }
    // Asks a query and returns its answer block, up to and including the "-- " line.
    std::string ask(const std::string& query) {
        size_t start = outText_.size();
        send(query);
        waitFor(false, "-- ", 10);
        for (auto deadline = Clock::now() + std::chrono::seconds(10);
             outText_.find("\n", outText_.find("-- ", start)) == std::string::npos && Clock::now() < deadline;)
            waitFor(false, "\n", 0.05);
        std::string block = outText_.substr(start);
        // Removing the answer keeps its "-- " from satisfying the wait of the next query.
        outText_.erase(start);
        return block;
    }
    // Closing the pipe gives the child end of input, then the call blocks until it exits. The
    // result is the exit code, or -1 if a signal ended it. Resetting pid_ keeps the destructor
    // from killing a process number that the system may have given away again.
    int finish() {
        close(stdin_);
        stdin_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string outText_, errText_;
};

// The parameter tells whether "--inotify" is passed; without it the program picks its event
// source.
class WatchCli : public testing::TestWithParam<bool> {};

TEST_P(WatchCli, AnswersQueriesAndFollowsChanges) {
    TempTree t;
    t.write("notes/alpha.txt");
    std::vector<std::string> args = {"--root", t.root()};
    if (GetParam()) args.push_back("--inotify");
    WatchProcess watch(args);
    std::string err = watch.waitFor(true, "state: ready");
    EXPECT_NE(err.find(GetParam() ? "events: inotify (" : "events: "), std::string::npos) << err;
    std::string answer = watch.ask("alpha");
    // Cutting at " in " drops the tail of the summary line, so only the path and the result count
    // are compared.
    EXPECT_EQ(answer.substr(0, answer.find(" in ")), t.path("notes/alpha.txt") + "\n-- 1 results") << answer;

    t.write("notes/deep/new/alphabet.md");
    // The new folders and the file may arrive in more than one batch; wait for the one with the file.
    for (int batches = 1; batches <= 10; ++batches) {
        // Pass n waits for n matching lines in all, so each pass needs one batch more than the one
        // before: the first is met by one line, the second by two.
        watch.waitFor(true, "applied: +", 10, batches);
        answer = watch.ask("alphabet");
        if (answer.find("-- 1 results") != std::string::npos) break;
    }
    EXPECT_EQ(answer.substr(0, answer.find("-- ")), t.path("notes/deep/new/alphabet.md") + "\n");
    answer = watch.ask("alpha");  // asked before the change: the cached answer must not be served
    // Both alpha.txt and alphabet.md contain "alpha", hence two results.
    EXPECT_NE(answer.find("-- 2 results"), std::string::npos) << answer;

    std::filesystem::remove(t.path("notes/alpha.txt"));
    watch.waitFor(true, "-1,");
    answer = watch.ask("alpha.txt");
    EXPECT_NE(answer.find("-- 0 results"), std::string::npos) << answer;
    EXPECT_EQ(watch.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, WatchCli, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "inotify" : "automatic"; });

TEST(WatchCliDb, StartsFromAnIndexWrittenByTheIndexCommand) {
    TempTree t;
    t.write("kept/first.txt");
    std::string db = t.path("index.nuvra");
    std::string command = std::string(NUVRA_CLI_PATH) + " index --root " + t.path("kept") + " --db " + db + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    WatchProcess watch({"--root", t.path("kept"), "--db", db});
    std::string err = watch.waitFor(true, "state: ready");
    // Used, not replaced: no scan before the loaded index is ready (a background rescan may follow).
    EXPECT_EQ(err.find("state: loading\n"), 0u) << err;
    // Both searches begin at the start of the text, so a scan that is first reported after the
    // ready line is accepted.
    size_t ready = err.find("state: ready"), scanning = err.find("state: scanning");
    EXPECT_TRUE(scanning == std::string::npos || scanning > ready) << err;
    std::string answer = watch.ask("first");
    EXPECT_EQ(answer.substr(0, answer.find("-- ")), t.path("kept/first.txt") + "\n");
    EXPECT_EQ(watch.finish(), 0);
}

TEST(WatchCliDb, SavesAtTheEndAndStartsFromTheSavedIndex) {
    TempTree t;
    t.write("keep/first.txt");
    std::string db = t.path("index.nuvra");
    {
        WatchProcess watch({"--root", t.path("keep"), "--db", db});
        watch.waitFor(true, "state: ready");
        // The child has exited when this returns, so whatever it saves at the end is on disk
        // before the check below.
        EXPECT_EQ(watch.finish(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(db));
    // No process is watching while these files are made, so no live event can report them; the
    // second run has to find them by comparing the saved index with the folders.
    t.write("keep/second.txt");
    t.write("keep/sub/third.txt");
    WatchProcess watch({"--root", t.path("keep"), "--db", db});
    std::string err = watch.waitFor(true, "state: loading");
    EXPECT_NE(err.find("state: loading"), std::string::npos) << err;
    // The loaded index answers at once and catches up with what changed meanwhile, without a rescan;
    // then every file's size and date is checked.
    err = watch.waitFor(true, "index metadata checked: ");
    EXPECT_EQ(err.find("state: scanning"), std::string::npos) << err;
    // The three files are first.txt, second.txt and third.txt; the folder "sub" is not counted as
    // a file.
    size_t caught = err.find("index caught up: "),
           checked = err.find("index metadata checked: 3 files, 0 updated, in ");
    ASSERT_NE(caught, std::string::npos) << err;
    ASSERT_NE(checked, std::string::npos) << err;
    EXPECT_LT(caught, checked) << err;
    EXPECT_NE(err.find(" folders checked, ", caught), std::string::npos) << err;
    std::string answer = watch.ask("second");
    EXPECT_EQ(answer.substr(0, answer.find("-- ")), t.path("keep/second.txt") + "\n");
    answer = watch.ask("third");
    EXPECT_EQ(answer.substr(0, answer.find("-- ")), t.path("keep/sub/third.txt") + "\n");
    EXPECT_EQ(watch.finish(), 0);
}

TEST(WatchCliDb, AnIndexOfAnotherRootIsReplacedByAScan) {
    TempTree t;
    t.write("one/first.txt");
    t.write("two/second.txt");
    std::string db = t.path("index.nuvra");
    {
        WatchProcess watch({"--root", t.path("one"), "--db", db});
        watch.waitFor(true, "state: ready");
        EXPECT_EQ(watch.finish(), 0);
    }
    WatchProcess watch({"--root", t.path("two"), "--db", db});
    std::string err = watch.waitFor(true, "state: ready");
    // The two entries are the folder "two" and second.txt. A missing loading or scanning line
    // gives npos, which is less than nothing, so the order checks below fail in that case too.
    size_t loading = err.find("state: loading"), scanning = err.find("state: scanning"),
           ready = err.find("state: ready (2 entries)");
    ASSERT_NE(ready, std::string::npos) << err;
    EXPECT_LT(loading, scanning) << err;
    EXPECT_LT(scanning, ready) << err;
    EXPECT_NE(err.find("index rescanned in full: the index is of another folder\n"), std::string::npos) << err;
    std::string answer = watch.ask("first");
    EXPECT_NE(answer.find("-- 0 results"), std::string::npos) << answer;
    answer = watch.ask("second");
    EXPECT_EQ(answer.substr(0, answer.find("-- ")), t.path("two/second.txt") + "\n");
    EXPECT_EQ(watch.finish(), 0);
}

}  // namespace
