#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "system/Trash.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// GLib reads $XDG_DATA_HOME once in a process, so each test here trashes into the data folder it set
// only when it runs in a process of its own, as ctest runs them.

bool trash(const std::string& path) {
    std::optional<bool> moved;
    Trash::move(path, [&](bool ok) { moved = ok; });
    EXPECT_TRUE(waitFor([&] { return moved.has_value(); }));
    return moved.value_or(false);
}

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

std::optional<std::string> percentDecoded(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

// A name that is not UTF-8 cannot pass through Qt's file functions unchanged: they would name the file
// whose name holds the replacement character instead. The trash takes the name's own bytes.
TEST(TrashTest, ANameThatIsNotUtf8IsTrashedByItsOwnBytesNeverAsItsLookAlike) {
    nuvra::test::TempTree tree;
    ::setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    const std::string invalid = tree.write("docs/bad-\xff-name.txt", "mine");
    const std::string lookAlike = tree.write("docs/bad-\xef\xbf\xbd-name.txt", "someone else's");
    EXPECT_TRUE(trash(invalid));
    EXPECT_FALSE(std::filesystem::exists(invalid));
    EXPECT_TRUE(std::filesystem::exists(lookAlike));
    EXPECT_TRUE(std::filesystem::exists(tree.path("data/Trash/files/bad-\xff-name.txt")));
}

// The restore information is a line-based file: the original path is percent-encoded in it, so that
// no name can add or break a line, and a file manager puts the file back where it was.
TEST(TrashTest, TheRestoreInformationOfAnyNameIsOneEncodedLineThatLeadsBack) {
    nuvra::test::TempTree tree;
    ::setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    for (const std::string name :
         {"copy\nrm -rf ~\n.txt", "100%41 done.txt", "caf\xc3\xa9 menu\r.txt", "notes\n[Trash Info]\nPath=elsewhere"}) {
        const std::string original = tree.write("docs/" + name, name);
        ASSERT_TRUE(trash(original)) << name;
        const std::vector<std::string> info = lines(tree.path("data/Trash/info/" + name + ".trashinfo"));
        ASSERT_EQ(info.size(), 3u) << name;
        EXPECT_EQ(info[0], "[Trash Info]");
        ASSERT_TRUE(info[1].starts_with("Path=")) << info[1];
        const std::string encoded = info[1].substr(5);
        for (const char c : encoded) EXPECT_TRUE(c > ' ' && c < 0x7f) << name << ": " << encoded;
        EXPECT_EQ(percentDecoded(encoded).value_or(""), original);
        EXPECT_TRUE(info[2].starts_with("DeletionDate=")) << info[2];

        // Restoring is moving the file back to the decoded path.
        std::filesystem::rename(tree.path("data/Trash/files/" + name), *percentDecoded(encoded));
        std::ifstream restored(original, std::ios::binary);
        std::stringstream contents;
        contents << restored.rdbuf();
        EXPECT_EQ(contents.str(), name);
        std::filesystem::remove(tree.path("data/Trash/info/" + name + ".trashinfo"));
    }
}

}  // namespace
}  // namespace nuvra::app
