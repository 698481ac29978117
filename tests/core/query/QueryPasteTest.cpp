#include <gtest/gtest.h>

#include "query/Query.h"

namespace nuvra {
namespace {

TEST(QueryPasteTest, CleansUpPastedPaths) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // Not path-like: returned exactly, not even trimmed.
        {.text = "  report  ", .expected = "  report  "},
        {.text = "main.c:12", .expected = "main.c:12"},
        {.text = "'quoted'", .expected = "'quoted'"},
        {.text = "a\\ b", .expected = "a\\ b"},
        // Trimming of path-like text, including Unicode white space and line breaks.
        {.text = "\n\t/a/b \u3000", .expected = "/a/b"},
        {.text = " ~/x ", .expected = "~/x"},
        // Quotes.
        {.text = "'/Users/me/a b.txt'", .expected = "/Users/me/a b.txt"},
        {.text = "\"/Users/me/a b.txt\"", .expected = "/Users/me/a b.txt"},
        {.text = "'/a'b'", .expected = "'/a'b'"},  // unescaped quote inside
        {.text = "'/a\\'b'", .expected = "/a'b"},  // escaped quote inside, then unescaped
        {.text = "'/a\\'", .expected = "'/a'"},    // the closing quote is escaped: unpaired
        {.text = "'/a\"b'", .expected = "/a\"b"},  // the other quote does not count
        {.text = "'/a/", .expected = "'/a/"},
        {.text = "\"/a'", .expected = "\"/a'"},
        // URLs.
        {.text = "file:///Users/me/a%20b.txt", .expected = "/Users/me/a b.txt"},
        {.text = "file://localhost/Users/a", .expected = "/Users/a"},
        {.text = "file:///tmp/%E4%B8%AD", .expected = "/tmp/\u4E2D"},
        {.text = "file:///tmp/100%", .expected = "file:///tmp/100%"},  // malformed escape
        {.text = "file:///tmp/%zz", .expected = "file:///tmp/%zz"},
        {.text = "file:///tmp/%FF", .expected = "file:///tmp/%FF"},  // not UTF-8 once decoded
        {.text = "file://host", .expected = "file://host"},
        {.text = "file:notes", .expected = "file:notes"},
        {.text = "'file:///a%20b'", .expected = "/a b"},
        {.text = "file:///a%5C%20b", .expected = "/a b"},  // a decoded backslash escape is undone too
        // Shell escapes: only before the nine characters a shell needs escaped.
        {.text = "/Users/me/a\\ b.txt", .expected = "/Users/me/a b.txt"},
        {.text = "/a\\(1\\)\\&\\;\\[x\\]\\'\\\"", .expected = "/a(1)&;[x]'\""},
        {.text = "/a\\nb\\\\c", .expected = "/a\\nb\\\\c"},
        {.text = "/a\\\\ b", .expected = "/a\\ b"},
        {.text = "/a\\", .expected = "/a\\"},
        // Editor locations.
        {.text = "/src/main.c:12", .expected = "/src/main.c"},
        {.text = "/src/main.c:12:5", .expected = "/src/main.c"},
        {.text = "/src/main.c:1:2:3", .expected = "/src/main.c:1"},
        {.text = "/x/y.txt:10:2", .expected = "/x/y.txt"},
        {.text = "/x/y:10", .expected = "/x/y:10"},
        {.text = "/x.d/y:10", .expected = "/x.d/y:10"},
        {.text = "/src/main.c:", .expected = "/src/main.c:"},
        {.text = "/src/main.c:12:", .expected = "/src/main.c:12:"},
        {.text = "/src/main.c:a:5", .expected = "/src/main.c:a"},
        {.text = "/src/main.c:+5", .expected = "/src/main.c:+5"},
        {.text = "~/notes.md:7", .expected = "~/notes.md"},
        {.text = "", .expected = ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Query::normalizePaste(c.text), c.expected) << "text: " << c.text;
}

}  // namespace
}  // namespace nuvra
