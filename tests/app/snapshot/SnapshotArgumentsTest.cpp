/*
 * Pins down what SnapshotArguments::parse accepts and what it reports on bad input. One test runs
 * a table of bad command lines and compares each exception's exact text. The other parses good
 * ones and follows the values through to options() and loadsIndex(), which derive search settings
 * and the need for an index from the parsed fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/IndexConfig.h"
#include "snapshot/SnapshotArguments.h"
#include "snapshot/SnapshotError.h"

namespace nuvra::app {
namespace {

using Args = std::vector<std::string>;

TEST(SnapshotArgumentsTest, EveryCheckFailsWithItsMessageInOrder) {
    struct Case {
        Args arguments;
        std::string message;
    };
    // Rows with two bad values fix the order of the checks: language, state, appearance, filter,
    // then sort and selected row. In the first such row the bad state stands first on the command
    // line, yet the language is reported. An option lacking its value is reported as an invalid
    // argument, while an empty output path gets the same message as no path at all. The selected
    // row must be a whole number, zero or more: "+" has no digits, and the twenty-digit number
    // exceeds even 64 bits.
    const Case cases[] = {
        {.arguments = {}, .message = "--snapshot requires an output path"},
        {.arguments = {"--snapshot"}, .message = "Invalid snapshot argument: --snapshot"},
        {.arguments = {"--snapshot", ""}, .message = "--snapshot requires an output path"},
        {.arguments = {"--snapshot", "a.png", "--bogus", "1"}, .message = "Invalid snapshot argument: --bogus"},
        {.arguments = {"--snapshot", "a.png", "--query"}, .message = "Invalid snapshot argument: --query"},
        {.arguments = {"stray", "--snapshot", "a.png"}, .message = "Invalid snapshot argument: stray"},
        // The first failed check wins, whatever the order on the command line.
        {.arguments = {"--state", "nope", "--language", "fr", "--snapshot", "a.png"},
         .message = "Invalid language: fr"},
        {.arguments = {"--snapshot", "a.png", "--state", "nope", "--appearance", "sepia"},
         .message = "Invalid state: nope"},
        {.arguments = {"--snapshot", "a.png", "--appearance", "sepia", "--filter", "x"},
         .message = "Invalid appearance: sepia"},
        {.arguments = {"--snapshot", "a.png", "--filter", "Folder", "--sort", "x"},
         .message = "Invalid filter: Folder"},
        {.arguments = {"--snapshot", "a.png", "--sort", "date"}, .message = "Invalid sort or selected row"},
        {.arguments = {"--snapshot", "a.png", "--select", "-1"}, .message = "Invalid sort or selected row"},
        {.arguments = {"--snapshot", "a.png", "--select", "1.5"}, .message = "Invalid sort or selected row"},
        {.arguments = {"--snapshot", "a.png", "--select", ""}, .message = "Invalid sort or selected row"},
        {.arguments = {"--snapshot", "a.png", "--select", "+"}, .message = "Invalid sort or selected row"},
        {.arguments = {"--snapshot", "a.png", "--select", "99999999999999999999"},
         .message = "Invalid sort or selected row"},
    };
    for (const Case& c : cases) {
        // The failure line is reached only if parse returns normally. It is non-fatal, so the
        // remaining rows still run, and the printed arguments tell which row failed.
        try {
            SnapshotArguments::parse(c.arguments);
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.arguments);
        } catch (const SnapshotError& error) {
            EXPECT_EQ(error.what(), c.message) << testing::PrintToString(c.arguments);
        }
    }
}

TEST(SnapshotArgumentsTest, DefaultsAndAcceptedValues) {
    // The output path is the only required option. Database and language stay empty optionals, so
    // callers can tell "not given" from a given value.
    const SnapshotArguments defaults = SnapshotArguments::parse({"--snapshot", "out.png"});
    EXPECT_EQ(defaults.output, "out.png");
    EXPECT_EQ(defaults.state, "results");
    EXPECT_EQ(defaults.query, "readme");
    EXPECT_EQ(defaults.filter, "all");
    EXPECT_EQ(defaults.sort, "relevance");
    EXPECT_EQ(defaults.select, 0);
    EXPECT_EQ(defaults.appearance, "light");
    EXPECT_FALSE(defaults.db.has_value());
    EXPECT_FALSE(defaults.language.has_value());
    EXPECT_FALSE(defaults.granted);
    // The filter "all" becomes an absent kind rather than a special number, and sorting by
    // relevance is not ascending.
    const SearchOptions options = defaults.options();
    EXPECT_EQ(options.sort, SortKey::relevance);
    EXPECT_FALSE(options.ascending);
    EXPECT_FALSE(options.kind.has_value());
    EXPECT_TRUE(options.pinyin);

    // --granted takes no value: the --snapshot right after it must still be read as an option, not
    // swallowed.
    const SnapshotArguments chosen = SnapshotArguments::parse({"--granted",
                                                               "--snapshot",
                                                               "first.png",
                                                               "--state",
                                                               "toast",
                                                               "--query",
                                                               "a b",
                                                               "--filter",
                                                               "archive",
                                                               "--sort",
                                                               "name",
                                                               "--select",
                                                               "+7",
                                                               "--appearance",
                                                               "dark",
                                                               "--db",
                                                               "~/x.nuvra",
                                                               "--language",
                                                               "zh",
                                                               "--snapshot",
                                                               "~/shots/p.png",
                                                               "--settings-scroll",
                                                               "0.5"});
    // The expected paths use the same home lookup as the program, so the test holds for any user:
    // "~/x.nuvra" becomes the home directory followed by "/x.nuvra".
    const std::string home = IndexConfig::homeDirectory();
    EXPECT_EQ(chosen.output, home + "/shots/p.png");  // a repeated option: the later value wins
    EXPECT_EQ(chosen.state, "toast");
    EXPECT_EQ(chosen.query, "a b");
    // Given as "+7", so a leading plus sign is allowed when digits follow.
    EXPECT_EQ(chosen.select, 7);
    EXPECT_EQ(chosen.appearance, "dark");
    EXPECT_EQ(chosen.db, home + "/x.nuvra");
    EXPECT_EQ(chosen.language, "zh");
    // The scroll position is kept as text, not converted to a number here.
    EXPECT_EQ(chosen.settingsScroll, "0.5");
    EXPECT_TRUE(chosen.granted);
    EXPECT_EQ(chosen.options().sort, SortKey::name);
    // No argument sets the direction; it follows from the sort key, so choosing name turns
    // ascending on.
    EXPECT_TRUE(chosen.options().ascending);
    // The filter word "archive" maps to kind 8, so renumbering the kinds breaks this line.
    EXPECT_EQ(chosen.options().kind, std::optional<uint8_t>(8));

    struct Loads {
        Args extra;
        bool expected;
    };
    // Whether an index is loaded depends mainly on the state. Settings is the case where --db
    // decides: false without it, true with it. For welcome, a given database changes nothing and
    // the answer stays false.
    const Loads loads[] = {
        {.extra = {}, .expected = true},
        {.extra = {"--state", "recent"}, .expected = true},
        {.extra = {"--state", "indexing"}, .expected = false},
        {.extra = {"--state", "welcome", "--db", "x"}, .expected = false},
        {.extra = {"--state", "settings"}, .expected = false},
        {.extra = {"--state", "settings", "--db", "x"}, .expected = true},
    };
    for (const Loads& c : loads) {
        // Each row lists only what differs; the required output path is put in front so that
        // parsing succeeds.
        Args arguments = {"--snapshot", "o.png"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(SnapshotArguments::parse(arguments).loadsIndex(), c.expected) << testing::PrintToString(c.extra);
    }
}

}  // namespace
}  // namespace nuvra::app
