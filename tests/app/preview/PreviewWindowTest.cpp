/*
 * Shows one item after another in a single preview window and compares the note under each with
 * the expected text. Each case makes its file only when its turn comes, picks the language, hands
 * the path to the window and waits until the window reports it loaded. The window is reused, so a
 * note left over from the item before would fail a case that expects none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "EventLoopWait.h"
#include "TempTree.h"
#include "present/L10n.h"
#include "preview/PreviewWindow.h"

namespace nuvra::app {
namespace {

using nuvra::test::waitFor;

// What the window says under content it cannot show, or under a text it shows only the beginning of.
TEST(PreviewWindowTest, ContentThatIsNotShownWhollySaysWhy) {
    nuvra::test::TempTree tree;
    struct Case {
        const char* name;
        std::function<std::string()> make;
        bool chinese;
        std::string note;
    };
    const Case cases[] = {
        {.name = "a long log",
         .make =
             [&] {
                 // Each pass adds 100 bytes, so the loop stops at exactly 300,000, which the note
                 // counts in decimal units as 300 KB.
                 std::string lines;
                 while (lines.size() < 300'000) lines += std::string(99, 'x') + '\n';
                 return tree.write("long.log", lines);
             },
         .chinese = false,
         .note = "Showing the first 262 KB of 300 KB"},
        {.name = "a short text",
         .make = [&] { return tree.write("short.txt", "all of it\n"); },
         .chinese = false,
         .note = ""},
        {.name = "a damaged picture",
         .make = [&] { return tree.write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage"); },
         .chinese = false,
         .note = "This picture can't be decoded"},
        {.name = "a file gone since it was listed",
         .make = [&] { return tree.path("gone.txt"); },
         .chinese = true,
         .note = "此项目已不存在"},
        {.name = "a special file that holds no content",
         .make =
             [&] {
                 // A FIFO with no writer can block whoever opens it for reading, so this case also
                 // fails if the window never finishes loading.
                 const std::string fifo = tree.path("pipe");
                 EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                 return fifo;
             },
         .chinese = false,
         .note = ""},
    };
    PreviewWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        L10n::setSnapshotChinese(c.chinese);
        window.showFor(c.make());
        ASSERT_TRUE(waitFor([&] { return window.loaded(); }));
        EXPECT_EQ(window.note().toStdString(), c.note);
    }
    // The language choice is static and outlives this test, so it is cleared for the tests that
    // follow.
    L10n::setSnapshotChinese(std::nullopt);
}

}  // namespace
}  // namespace nuvra::app
