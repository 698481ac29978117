/*
 * Parses search text into a Query and checks the resulting tree: a list of clauses, each with
 * alternatives that pair a matcher with a negation flag. The helper parsed runs Query::parse with
 * a fixed time, home and calendar, describe flattens the result into one line, and expectParses
 * compares that line with a table. Properties the line does not show, such as raw, refusal and
 * equality, are checked on the Query directly. The last two tests run compiled regular expressions
 * through ICU, where each user needs its own clone.
 */
#include <gtest/gtest.h>
#include <unicode/uregex.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "query/Query.h"

namespace nuvra {
namespace {

Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// Fixes the zone for "dm:" terms: "dm:today" must give the Berlin day wherever the tests run.
const CalendarContext berlin{.timeZone = "Europe/Berlin", .locale = "de_DE"};
constexpr double berlinMay15At1500 = 1715778000;  // 2024-05-15 15:00 CEST
// Replaces a leading "~". Its capital letters show that the expanded part is lower-cased along
// with the rest of the path.
constexpr const char* home = "/Users/me";

// A compact, unambiguous text form of a query, so that each table row states the whole parse:
// clauses joined by " & ", alternatives by " | ", a leading "!" for negation.
std::string describe(const Matcher& matcher) {
    // One overload per matcher type. std::visit needs a match for every alternative of the
    // variant, so a new matcher type without an overload here stops the build.
    struct Visitor {
        std::string operator()(const Matcher::Name& m) const {
            // The prefix keeps the two modes apart: "case" needles keep their capitals, while
            // "name" needles appear lower-cased.
            return (m.caseSensitive ? "case\"" : "name\"") + m.needle + "\"";
        }
        std::string operator()(const Matcher::Path& m) const {
            std::string out = "path[";
            // Empty components stay visible as bare commas. A leading slash yields an empty first
            // component, so "/a" prints as "path[,a]" and "/" as "path[,]".
            for (size_t i = 0; i < m.components.size(); ++i) out += (i ? "," : "") + m.components[i];
            return out + "]";
        }
        std::string operator()(const Matcher::Glob& m) const {
            return (m.onPath ? "globpath\"" : "glob\"") + m.pattern + "\"";
        }
        std::string operator()(const Matcher::Regex& m) const {
            // Prints the source pattern of the compiled expression, so the table compares the text
            // and not how it matches.
            return (m.onPath ? "regexpath\"" : "regex\"") + m.expression->pattern() + "\"";
        }
        std::string operator()(const Matcher::Ext& m) const {
            std::string out = "ext[";
            for (size_t i = 0; i < m.keys.size(); ++i) {
                // Enough for a comma, the 16 hex digits of a 64-bit key and the closing NUL, 18
                // characters in total.
                char hex[24];
                // The cast makes the argument fit %llx, since the type behind uint64_t differs
                // between platforms. Hex shows the bytes of the extension: "png" is 70 6e 67.
                std::snprintf(hex, sizeof hex, "%s%llx", i ? "," : "", static_cast<unsigned long long>(m.keys[i]));
                out += hex;
            }
            return out + "]";
        }
        std::string operator()(const Matcher::Kind& m) const { return "kind" + std::to_string(m.code); }
        // A file or folder restriction and a name packed into a single matcher, for places where
        // the two cannot become separate clauses.
        std::string operator()(const Matcher::FileName& m) const { return "file\"" + m.bytes + "\""; }
        std::string operator()(const Matcher::FolderName& m) const { return "folder\"" + m.bytes + "\""; }
        std::string operator()(const Matcher::Size& m) const {
            return "size[" + std::to_string(m.range.lower) + ".." + std::to_string(m.range.upper) + "]";
        }
        std::string operator()(const Matcher::Modified& m) const {
            return "dm[" + std::to_string(m.range.lower) + ".." + std::to_string(m.range.upper) + "]";
        }
        std::string operator()(const Matcher::FilesOnly&) const { return "files"; }
        std::string operator()(const Matcher::FoldersOnly&) const { return "folders"; }
    };
    return std::visit(Visitor{}, matcher.value);
}

// Joins the clauses in stored order, so the tables also pin down the order of terms. A query
// without clauses gives an empty string.
std::string describe(const Query& query) {
    std::string out;
    for (size_t c = 0; c < query.clauses.size(); ++c) {
        if (c) out += " & ";
        const auto& alternatives = query.clauses[c].alternatives;
        for (size_t a = 0; a < alternatives.size(); ++a) {
            if (a) out += " | ";
            // Negation belongs to the single alternative, not to its clause: "!a|b" prints as
            // !name"a" | name"b".
            if (alternatives[a].negated) out += "!";
            out += describe(alternatives[a].matcher);
        }
    }
    return out;
}

// The instant, home and calendar are constants, so rows with "~" or "dm:" have one fixed answer.
std::string parsed(std::string_view text) { return describe(Query::parse(text, at(berlinMay15At1500), home, berlin)); }

// The expected text is written in the form that describe produces.
struct ParseCase {
    const char* text;
    const char* expected;
};

// Failures do not stop the loop, so one run reports every wrong row.
void expectParses(const ParseCase* begin, const ParseCase* end) {
    for (const ParseCase* c = begin; c != end; ++c) EXPECT_EQ(parsed(c->text), c->expected) << "text: " << c->text;
}

TEST(QueryTest, TokenisingIntoClausesAndAlternatives) {
    // White space ends a term before "|" can join anything, so "a | b" gives two clauses and the
    // lone "|" disappears. Empty alternatives and bare "!" signs are dropped as well. Quotes
    // protect both white space and "|". Just the first "!" negates, so "!!x" searches for the name
    // "!x".
    const ParseCase cases[] = {
        {.text = "", .expected = ""},
        {.text = "   ", .expected = ""},
        {.text = "!", .expected = ""},
        {.text = "!   ", .expected = ""},
        {.text = "\"\"", .expected = ""},
        {.text = "|", .expected = ""},
        {.text = "Report", .expected = "name\"report\""},
        {.text = "a b", .expected = "name\"a\" & name\"b\""},
        {.text = "a|b c", .expected = "name\"a\" | name\"b\" & name\"c\""},
        {.text = "a | b", .expected = "name\"a\" & name\"b\""},
        {.text = "a| b", .expected = "name\"a\" & name\"b\""},
        {.text = "a |b", .expected = "name\"a\" & name\"b\""},
        {.text = "a||b", .expected = "name\"a\" | name\"b\""},
        {.text = "\"my file\"", .expected = "name\"my file\""},
        {.text = "!\"my file\"", .expected = "!name\"my file\""},
        {.text = "\"a|b\"", .expected = "name\"a|b\""},
        {.text = "x\"y z", .expected = "name\"xy z\""},  // an unbalanced quote runs to the end
        {.text = "!tmp", .expected = "!name\"tmp\""},
        {.text = "!!x", .expected = "!name\"!x\""},
        {.text = "a!b", .expected = "name\"a!b\""},
        {.text = "!a|b", .expected = "!name\"a\" | name\"b\""},
        {.text = "a\u3000b", .expected = "name\"a\" & name\"b\""},  // ideographic space
        {.text = "a\tb\nc", .expected = "name\"a\" & name\"b\" & name\"c\""},
        {.text = "a\u00A0b", .expected = "name\"a\" & name\"b\""},  // no-break space is White_Space too
        {.text = "a\u200Bb", .expected = "name\"a\u200Bb\""},       // zero-width space is not
        // A "!" with a combining mark is one character, and not the negation sign.
        {.text = "!\u0301x", .expected = "name\"!\u0301x\""},
        {.text = "\u00C9T\u00C9", .expected = "name\"\u00E9t\u00E9\""},
        {.text = "E\u0301T\u00C9", .expected = "name\"\u00E9t\u00E9\""},  // composed before anything else
        {.text = "\u0130stanbul", .expected = "name\"i\u0307stanbul\""},  // root-locale lower-casing
        {.text = "\xff\xfe", .expected = "name\"\uFFFD\uFFFD\""},
    };
    expectParses(std::begin(cases), std::end(cases));
}

TEST(QueryTest, MatcherSelection) {
    // A filter with an unknown prefix or an unusable value falls back to a plain name search for
    // the whole text, as with "kind:foo". Extension keys come out sorted and without duplicates,
    // and take at most eight bytes, so "abcdefgh" fits and "verylongext" does not. "file:Report"
    // splits into two clauses, but with "!" or "|" it must stay one matcher: negating two separate
    // clauses would exclude far more than files of that name.
    const ParseCase cases[] = {
        {.text = "*.PDF", .expected = "glob\"*.pdf\""},
        {.text = "src/*.c", .expected = "globpath\"src/*.c\""},
        {.text = "a?c", .expected = "glob\"a?c\""},
        {.text = "~/Downloads", .expected = "path[,users,me,downloads]"},
        {.text = "~x", .expected = "path[,users,mex]"},
        {.text = "~", .expected = "path[,users,me]"},
        {.text = "a//b/", .expected = "path[a,,b,]"},
        {.text = "/", .expected = "path[,]"},
        {.text = "ext:png;JPG;", .expected = "ext[6a7067,706e67]"},
        {.text = "EXT:pdf", .expected = "ext[706466]"},
        {.text = "ext:png;png", .expected = "ext[706e67]"},
        {.text = "ext:abcdefgh", .expected = "ext[6162636465666768]"},
        {.text = "ext:verylongext", .expected = "name\"ext:verylongext\""},
        {.text = "ext:;", .expected = "name\"ext:;\""},
        {.text = "ext:", .expected = "name\"ext:\""},
        {.text = "ext:\u00E9;gz", .expected = "ext[677a]"},
        {.text = "ext:\u212A", .expected = "ext[6b]"},  // the Kelvin sign lower-cases to ASCII "k"
        {.text = "ext:gz;\x01;", .expected = "ext[1,677a]"},
        {.text = "kind:image", .expected = "kind4"},
        {.text = "Kind:FOLDER", .expected = "kind1"},
        {.text = "kind:doc", .expected = "kind3"},
        {.text = "kind:archive", .expected = "kind8"},
        {.text = "kind:foo", .expected = "name\"kind:foo\""},
        {.text = "kind:", .expected = "name\"kind:\""},
        {.text = "file:", .expected = "files"},
        {.text = "folder:", .expected = "folders"},
        {.text = "file:Report", .expected = "files & name\"report\""},
        {.text = "folder:Src", .expected = "folders & name\"src\""},
        {.text = "!file:Report", .expected = "!file\"report\""},
        {.text = "file:report|x", .expected = "file\"report\" | name\"x\""},
        {.text = "size:10mb", .expected = "size[10000000..10000000]"},
        {.text = "size:>10MB", .expected = "size[10000001..18446744073709551615]"},
        {.text = "size:", .expected = "name\"size:\""},
        {.text = "size:>", .expected = "name\"size:>\""},
        {.text = "\"size:10 mb\"", .expected = "name\"size:10 mb\""},
        {.text = "SIZE:big", .expected = "name\"size:big\""},
        {.text = "dm:today", .expected = "dm[1715724000..1715810399]"},
        {.text = "dm:2024-02-30", .expected = "name\"dm:2024-02-30\""},
        {.text = "path:Src/Lib", .expected = "path[src,lib]"},
        {.text = "path:~/x", .expected = "path[,users,me,x]"},
        {.text = "path:", .expected = "path[]"},
        {.text = "case:ReadMe", .expected = "case\"ReadMe\""},
        {.text = "Case:ReadMe", .expected = "case\"ReadMe\""},
        {.text = "case:A:B", .expected = "case\"A:B\""},
        {.text = "regex:^IMG_\\d+", .expected = "regex\"^IMG_\\d+\""},
        {.text = "regex:src/.*\\.c$", .expected = "regexpath\"src/.*\\.c$\""},
        {.text = "regex:(", .expected = "name\"regex:(\""},
        {.text = "regex:", .expected = "name\"regex:\""},
        {.text = "note:X", .expected = "name\"note:x\""},
        {.text = "main.c:12", .expected = "name\"main.c:12\""},
        {.text = ":x", .expected = "name\":x\""},
        {.text = "*:x", .expected = "name\"*:x\""},  // a prefix makes it a filter term, never a glob
    };
    expectParses(std::begin(cases), std::end(cases));
}

TEST(QueryTest, PastedPathsStayOneTerm) {
    // Text that looks like a path keeps its spaces as one term. A "!" term, a "|" or a quote shows
    // that it is a search line after all, and then the usual splitting applies, as in "/a b|c".
    // Quotes, shell escapes and file URLs are undone before the path is split at its slashes.
    const ParseCase cases[] = {
        {.text = "/Users/me/My Files", .expected = "path[,users,me,my files]"},
        {.text = "/Users/me/My Files !tmp", .expected = "path[,users,me,my] & name\"files\" & !name\"tmp\""},
        {.text = "  /Users/me/My Files  ", .expected = "path[,users,me,my files]"},
        {.text = "/a b|c", .expected = "path[,a] & name\"b\" | name\"c\""},
        {.text = "\"/a b\" c", .expected = "path[,a b] & name\"c\""},
        {.text = "'/Users/me/a b.txt'", .expected = "path[,users,me,a b.txt]"},
        {.text = "/Users/me/a\\ b.txt", .expected = "path[,users,me,a b.txt]"},
        {.text = "file:///Users/me/a%20b.txt", .expected = "path[,users,me,a b.txt]"},
        {.text = "/x/*.c d", .expected = "globpath\"/x/*.c d\""},
        {.text = "a b/c", .expected = "path[a b,c]"},
        {.text = "/a b:c", .expected = "name\"/a b:c\""},  // one term, with a prefix nobody knows
    };
    expectParses(std::begin(cases), std::end(cases));
}

TEST(QueryTest, RawIsTheCleanedComposedText) {
    // The two escaped bytes C3 A9 decode to one composed character.
    EXPECT_EQ(Query::parse("file:///tmp/%C3%A9", at(0), home).raw, "/tmp/\u00E9");
    // Not path-like, so the surrounding blanks stay, yet the letter and its accent are still
    // composed into one character.
    EXPECT_EQ(Query::parse("  E\u0301 ", at(0), home).raw, "  \u00C9 ");
    EXPECT_EQ(Query::parse("/x/y.txt:10:2", at(0), home).raw, "/x/y.txt");
    // Bytes that are not UTF-8 are read as U+FFFD first, so the URL still decodes.
    EXPECT_EQ(Query::parse("file:///tmp/\xff", at(0), home).raw, "/tmp/\uFFFD");
}

TEST(QueryTest, EmptinessAndTimeDependence) {
    const Date now = at(berlinMay15At1500);
    EXPECT_TRUE(Query::parse("  ", now, home).isEmpty());
    EXPECT_FALSE(Query::parse("a", now, home).isEmpty());
    // One "dm:" alternative anywhere is enough, even beside a plain name.
    EXPECT_TRUE(Query::parse("a dm:24h|b", now, home).isTimeDependent());
    // A fixed year counts as time-dependent too, and negation makes no difference.
    EXPECT_TRUE(Query::parse("!dm:2024", now, home, berlin).isTimeDependent());
    // The unreadable date falls back to a name search, so no date matcher remains.
    EXPECT_FALSE(Query::parse("a dm:nonsense size:1", now, home).isTimeDependent());
}

TEST(QueryTest, EqualQueriesCompareEqual) {
    const Date now = at(berlinMay15At1500);
    // Two separate parses must compare equal even though they contain a compiled expression.
    EXPECT_EQ(Query::parse("a|regex:^x b", now, home), Query::parse("a|regex:^x b", now, home));
    EXPECT_NE(Query::parse("regex:^x", now, home), Query::parse("regex:^y", now, home));
    // The same two matchers, but as alternatives in one query and as clauses in the other, so the
    // structure takes part in the comparison.
    EXPECT_NE(Query::parse("a|b", now, home), Query::parse("a b", now, home));
}

TEST(QueryTest, RepeatedAlternativesCollapse) {
    // The first occurrence keeps its place and later repeats vanish. Negation and the kind of
    // matcher count as differences, so "a" and "!a" both stay. Patterns are not lower-cased, which
    // keeps "regex:x" and "regex:X" apart.
    const ParseCase cases[] = {
        {.text = "a|a", .expected = "name\"a\""},
        {.text = "a|A|b|a", .expected = "name\"a\" | name\"b\""},  // compared after lower-casing
        {.text = "!a|a|!a", .expected = "!name\"a\" | name\"a\""},
        {.text = "regex:x|regex:x|regex:X", .expected = "regex\"x\" | regex\"X\""},
        {.text = "case:A|A", .expected = "case\"A\" | name\"a\""},
        {.text = "a a", .expected = "name\"a\" & name\"a\""},  // clauses are not alternatives
    };
    expectParses(std::begin(cases), std::end(cases));
}

// "a0|a1|...": `distinct` different alternatives, each written `times` times.
std::string alternatives(size_t distinct, size_t times) {
    // Goes through the whole set once per round, so repeats lie apart: alternatives(2, 2) gives
    // "a0|a1|a0|a1". Finding them takes more than a look at the neighbour.
    std::string text;
    for (size_t t = 0; t < times; ++t)
        for (size_t k = 0; k < distinct; ++k) text += (text.empty() ? "a" : "|a") + std::to_string(k);
    return text;
}

TEST(QueryTest, TermsWithTooManyAlternativesAreRefused) {
    // Taken from Query itself, so the rows stay on either side of the limit if it changes.
    const size_t limit = Query::maxAlternatives;
    const struct {
        std::string text;
        bool refused;
        // The second refused row has its long term in the second clause, hence the count of 1 for
        // the first.
        size_t firstClauseAlternatives;
    } cases[] = {
        {.text = alternatives(limit, 1), .refused = false, .firstClauseAlternatives = limit},
        {.text = alternatives(limit, 3), .refused = false, .firstClauseAlternatives = limit},
        {.text = alternatives(1, 10'000), .refused = false, .firstClauseAlternatives = 1},
        {.text = alternatives(limit, 1) + " " + alternatives(limit, 1),
         .refused = false,
         .firstClauseAlternatives = limit},
        {.text = alternatives(limit + 1, 1), .refused = true, .firstClauseAlternatives = limit + 1},
        {.text = "x " + alternatives(5'000, 1), .refused = true, .firstClauseAlternatives = 1},
    };
    for (const auto& c : cases) {
        const Query query = Query::parse(c.text, at(berlinMay15At1500), home);
        // Shortened because the generated texts get long: 10'000 repeats of "a0" make 29'999
        // characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(!query.refusal.empty(), c.refused);
        if (c.refused) {
            // The message must name the limit.
            EXPECT_NE(query.refusal.find(std::to_string(limit)), std::string::npos) << query.refusal;
        }
        // Ends the test before clauses[0] could read out of bounds. A refused query must still
        // carry its clauses, and the next line expects all limit + 1 alternatives in it.
        ASSERT_FALSE(query.clauses.empty());
        EXPECT_EQ(query.clauses[0].alternatives.size(), c.firstClauseAlternatives);
    }
}

TEST(QueryTest, ExtensionWithANulByteIsRefused) {
    using namespace std::string_literals;
    // The "s" suffix keeps the embedded NUL bytes. As a plain C string the text would end after
    // "ext:a".
    const Matcher matcher = Query::parseMatcher("ext:a\0;\0;pdf"s, at(0), home);
    ASSERT_TRUE(matcher.is<Matcher::Ext>());
    // Both entries with a NUL are dropped and "pdf" survives, so one bad extension does not spoil
    // the filter.
    EXPECT_EQ(matcher.get<Matcher::Ext>()->keys, std::vector<uint64_t>{0x706466});
}

TEST(QueryTest, PathComponents) {
    struct Case {
        const char* text;
        const char* home;
        std::vector<std::string> expected;
    };
    // Just a "~" at the very start is replaced, and purely as text: "~x" becomes "/Users/Mex", not
    // a folder below home. Empty text still yields one empty component.
    const Case cases[] = {
        {.text = "~/docs", .home = "/Users/Me", .expected = {"", "users", "me", "docs"}},
        {.text = "~x", .home = "/Users/Me", .expected = {"", "users", "mex"}},
        {.text = "~", .home = "", .expected = {""}},
        {.text = "a/~/b", .home = "/h", .expected = {"a", "~", "b"}},
        {.text = "/a/", .home = "/h", .expected = {"", "a", ""}},
        {.text = "a//b", .home = "/h", .expected = {"a", "", "b"}},
        {.text = "", .home = "/h", .expected = {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(Query::pathComponents(c.text, c.home), c.expected) << c.text;
}

// Each thread clones the shared expression and matches its own text, as search workers do.
TEST(QueryTest, CompiledRegexIsSharedAcrossThreadsThroughClones) {
    const Query query = Query::parse("regex:^IMG_\\d+\\.jpg$", at(0), home);
    // Points into query, which must therefore outlive the threads. They are joined before it goes
    // out of scope.
    const auto* regex = query.clauses.at(0).alternatives.at(0).matcher.get<Matcher::Regex>();
    ASSERT_NE(regex, nullptr);
    EXPECT_FALSE(regex->onPath);
    // One counter per thread, and the vector is never resized meanwhile, so no lock is needed.
    std::vector<int> hits(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the thread runs; the rest is
        // captured by reference.
        threads.emplace_back([&, t] {
            // An ICU expression stores its current text and match position, so threads sharing one
            // instance would disturb each other.
            const auto instance = regex->expression->clone();
            // The counter then stays 0, and the final check reports this thread.
            if (!instance) return;
            // Two of the four names match: the second has the wrong case and the third has no
            // digit. Over 200 rounds that makes the 400 hits expected below.
            const std::u16string names[] = {u"IMG_0001.jpg", u"img_0001.jpg", u"IMG_.jpg", u"IMG_42.jpg"};
            for (int round = 0; round < 200; ++round) {
                for (const auto& name : names) {
                    // Starts afresh for each name, because ICU calls do nothing once the status
                    // holds an error.
                    UErrorCode status = U_ZERO_ERROR;
                    // ICU keeps a pointer to the text instead of copying it, so the string has to
                    // live until the search is done. The length is passed in UTF-16 units.
                    uregex_setText(instance.get(), reinterpret_cast<const UChar*>(name.data()),
                                   static_cast<int32_t>(name.size()), &status);
                    if (uregex_find(instance.get(), 0, &status) && U_SUCCESS(status)) ++hits[t];
                }
            }
        });
    }
    // Joining comes first, as the counters may be read without a race only after the threads have
    // ended.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(hits[t], 400) << "thread " << t;
}

TEST(QueryTest, RegexIsCaseSensitiveAndDotStopsAtLineBreaks) {
    const auto regex = QueryRegex::compile("a.b");
    ASSERT_NE(regex, nullptr);
    const auto instance = regex->clone();
    // Takes the text by value, so it stays alive for both ICU calls.
    const auto finds = [&](std::u16string text) {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(instance.get(), reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                       &status);
        return static_cast<bool>(uregex_find(instance.get(), 0, &status));
    };
    // The search is unanchored, so a match in the middle of the text counts.
    EXPECT_TRUE(finds(u"xaxby"));
    EXPECT_FALSE(finds(u"AxB"));
    EXPECT_FALSE(finds(u"a\nb"));
}

}  // namespace
}  // namespace nuvra
