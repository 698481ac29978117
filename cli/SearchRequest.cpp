/*
 * Turns the words after "search" into a SearchRequest and derives from it the index file and the
 * listing format. The argument loop fills the request option by option, and rules that depend on
 * several options are checked after it, so their order on the command line doesn't matter. Bad
 * input leaves as a UsageError, and a help request as an absent result. Both the front program and
 * the full program read their arguments here, so anything this code pulls in also adds to the
 * front program's start.
 */
#include "SearchRequest.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "index/IndexPaths.h"
#include "index/VornFlag.h"

namespace nuvra::cli {

namespace {

// The sort keys and kinds listed here are spelled out again in sortKey, kindCode and the error
// messages, so a new one has to be added in each place.
constexpr const char* searchHelp =
    "usage: nuvra-cli search [--db FILE | --root DIR [scope options]] [--sort relevance|name|modified|size]\n"
    "                        [--ascending|--descending] [--kind KIND] [--no-pinyin] [--limit N] [--count]\n"
    "                        [--print0] [--long] [--no-app] [--] QUERY...\n"
    "\n"
    "Searches the index for QUERY (the words joined with single spaces) and prints the full path of every\n"
    "result in result order, one per line. Exit status 0 when something matched, 1 when nothing did.\n"
    "A term may join at most 100 different alternatives with \"|\" (repeats count once); a query with more\n"
    "is refused with status 2. A search still running after 3 s stops there and prints the matches found\n"
    "so far, with \"(cut short after 3000 ms)\" on standard error.\n"
    "When the application runs and keeps the same index, it answers from its live index (files made since\n"
    "it saved are found); otherwise the file is loaded.\n"
    "\n"
    "options:\n"
    "  --db FILE         the index file to search (default: $XDG_DATA_HOME/nuvra/index.nuvra, written by\n"
    "                    nuvra-cli index)\n"
    "  --root DIR        scan DIR now instead of loading an index file (scope options below)\n"
    "  --sort KEY        relevance (default), name, modified or size\n"
    "  --ascending       smallest, oldest or A first (the default for name)\n"
    "  --descending      largest, newest or Z first (the default for modified and size)\n"
    "  --kind KIND       only folder, app, document, image, video, audio, code or archive entries\n"
    "  --no-pinyin       do not match Chinese names by their pinyin\n"
    "  --limit N         print at most N paths\n"
    "  --count           print only the number of results\n"
    "  --print0          end each path with NUL instead of a newline\n"
    "  --long            print the size and the modification date before each path, separated by tabs\n"
    "  --no-app          load the index file even when the running application could answer\n"
    "  --                end of options: everything after it is the query\n";

// A word's position in the table is its code, so "image" gives 4. The table needs an entry for
// each code below kindCount, because the loop reads up to there.
std::optional<uint8_t> kindCode(const std::string& word) {
    static constexpr const char* names[] = {"other", "folder", "app",  "document", "image",
                                            "video", "audio",  "code", "archive"};
    // Starting at 1 leaves out "other", which is then refused like an unknown word.
    for (uint8_t k = 1; k < kindCount; ++k)
        if (word == names[k]) return k;
    return std::nullopt;
}

// Matches the exact lower-case word. Unlike kindCode it throws by itself, so the caller has no
// result to check.
SortKey sortKey(const std::string& word) {
    if (word == "relevance") return SortKey::relevance;
    if (word == "name") return SortKey::name;
    if (word == "modified") return SortKey::modified;
    if (word == "size") return SortKey::size;
    throw UsageError("unknown sort key '" + word + "' (relevance, name, modified or size)");
}

// Chinese texts when the user's language is Chinese, as the application chooses them.
bool userPrefersChinese() {
    // The first variable that is set and not empty decides alone: LANGUAGE=en with LANG=zh_CN
    // gives false, while an empty LANGUAGE passes the choice on to LC_ALL.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return std::string_view(value).starts_with("zh");
    }
    return false;
}

}  // namespace

std::optional<SearchRequest> readSearchRequest(Arguments& args) {
    SearchRequest request;
    // Kept apart from the text because an empty word still counts as a query: the argument ""
    // leaves the text empty but passes the check after the loop.
    bool anyWord = false;
    while (!args.done()) {
        std::optional<std::string> option = args.nextOption();
        if (!option) {
            if (anyWord) request.text.push_back(' ');
            request.text += args.word();
            anyWord = true;
            continue;
        }
        // Help ends the reading at once, so later arguments are not checked, though a bad one
        // before it has already thrown.
        if (*option == "help") {
            std::fputs(searchHelp, stdout);
            std::fputs(ScopeOptions::helpText, stdout);
            return std::nullopt;
        }
        if (*option == "db") {
            request.db = args.value(*option);
            // An empty name would still count as given, and indexFile would return it instead of
            // the application's path.
            if (request.db->empty()) throw UsageError("option --db needs a file name");
        } else if (*option == "sort") {
            request.options.sort = sortKey(args.value(*option));
        } else if (*option == "ascending" || *option == "descending") {
            args.noValue(*option);
            // The last of the two flags wins. With neither, the field stays unset and the default
            // is chosen after the loop, once the final sort key is known.
            request.ascending = *option == "ascending";
        } else if (*option == "kind") {
            const std::string word = args.value(*option);
            request.options.kind = kindCode(word);
            if (!request.options.kind)
                throw UsageError("unknown kind '" + word +
                                 "' (folder, app, document, image, video, audio, code or archive)");
        } else if (*option == "no-pinyin") {
            args.noValue(*option);
            request.options.pinyin = false;
        } else if (*option == "limit") {
            request.limit = parseCount(*option, args.value(*option));
        } else if (*option == "count") {
            args.noValue(*option);
            request.count = true;
        } else if (*option == "print0") {
            args.noValue(*option);
            request.print0 = true;
        } else if (*option == "long") {
            args.noValue(*option);
            request.longFormat = true;
        } else if (*option == "no-app") {
            args.noValue(*option);
            request.noApp = true;
        } else if (!request.scope.accept(*option, args)) {
            // The scope options are tried last, so a name handled above never reaches them.
            throw UsageError("unknown option '--" + *option + "' (see search --help)");
        }
    }
    if (!anyWord) throw UsageError("search needs a query (see search --help)");
    if (request.db && request.scope.root) throw UsageError("search takes either --db or --root, not both");
    if (!request.scope.drives.empty() && !request.scope.root)
        throw UsageError("option --drive goes with --root; an index file holds the drives it was built with");
    // The sort menu's rule: names read A to Z, dates and sizes newest and largest first.
    request.options.ascending = request.ascending.value_or(request.options.sort == SortKey::name);
    return request;
}

// The default path is worked out even when --db is given, since value_or evaluates its argument
// first.
std::string indexFile(const SearchRequest& request) { return request.db.value_or(applicationIndexPath()); }

// A limit of -1 stands for none given, which keeps it distinct from a limit of 0.
ListingFormat listingFormat(const SearchRequest& request) {
    return {.limit = request.limit.value_or(-1),
            .print0 = request.print0,
            .longFormat = request.longFormat,
            .chinese = userPrefersChinese()};
}

}  // namespace nuvra::cli
