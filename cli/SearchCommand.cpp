#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/ParallelLoop.h"
#include "Commands.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "present/Presentation.h"
#include "Progress.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"
#include "scan/Scanner.h"
#include "ScopeOptions.h"
#include "search/Searcher.h"

namespace nuvra::cli {

namespace {

constexpr const char* searchHelp =
    "usage: nuvra-cli search [--db FILE | --root DIR [scope options]] [--sort relevance|name|modified|size]\n"
    "                        [--ascending|--descending] [--kind KIND] [--no-pinyin] [--limit N] [--count]\n"
    "                        [--print0] [--long] [--] QUERY...\n"
    "\n"
    "Searches the index for QUERY (the words joined with single spaces) and prints the full path of every\n"
    "result in result order, one per line. Exit status 0 when something matched, 1 when nothing did.\n"
    "A term may join at most 100 different alternatives with \"|\" (repeats count once); a query with more\n"
    "is refused with status 2. A search still running after 3 s stops there and prints the matches found\n"
    "so far, with \"(cut short after 3000 ms)\" on standard error.\n"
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
    "  --                end of options: everything after it is the query\n";

struct SearchRequest {
    ScopeOptions scope;
    std::optional<std::string> db;
    SearchOptions options;
    std::optional<bool> ascending;
    std::optional<long long> limit;
    bool count = false;
    bool print0 = false;
    bool longFormat = false;
    std::string text;
};

std::optional<uint8_t> kindCode(const std::string& word) {
    static constexpr const char* names[] = {"other", "folder", "app",  "document", "image",
                                            "video", "audio",  "code", "archive"};
    for (uint8_t k = 1; k < kindCount; ++k)
        if (word == names[k]) return k;
    return std::nullopt;
}

SortKey sortKey(const std::string& word) {
    if (word == "relevance") return SortKey::relevance;
    if (word == "name") return SortKey::name;
    if (word == "modified") return SortKey::modified;
    if (word == "size") return SortKey::size;
    throw UsageError("unknown sort key '" + word + "' (relevance, name, modified or size)");
}

// Returns absent after printing the help.
std::optional<SearchRequest> readRequest(Arguments& args) {
    SearchRequest request;
    bool anyWord = false;
    while (!args.done()) {
        std::optional<std::string> option = args.nextOption();
        if (!option) {
            if (anyWord) request.text.push_back(' ');
            request.text += args.word();
            anyWord = true;
            continue;
        }
        if (*option == "help") {
            std::fputs(searchHelp, stdout);
            std::fputs(ScopeOptions::helpText, stdout);
            return std::nullopt;
        }
        if (*option == "db") {
            request.db = args.value(*option);
            if (request.db->empty()) throw UsageError("option --db needs a file name");
        } else if (*option == "sort") {
            request.options.sort = sortKey(args.value(*option));
        } else if (*option == "ascending" || *option == "descending") {
            args.noValue(*option);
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
        } else if (!request.scope.accept(*option, args)) {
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

// Where the searched store comes from: a scan of --root, or the saved index file.
std::shared_ptr<const IndexStore> obtainStore(const SearchRequest& request) {
    if (request.scope.root) {
        IndexConfig config = request.scope.config();
        std::optional<ScanOutput> scan = Scanner(config, activeProcessorCount()).run();
        if (!scan) throw std::runtime_error("cannot read folder " + config.rootPath());
        reportUnreadable(*scan);
        // Searching never looks names up, so this store needs no lookup table.
        return IndexStore::build(std::move(*scan), config);
    }
    const std::string file = request.db.value_or(applicationIndexPath());
    const IndexFileCheck check = checkIndexFile(file);
    if (check.state == IndexFileState::absent)
        throw std::runtime_error("no index at " + file + "; run nuvra-cli index first");
    if (check.state == IndexFileState::unreachable) throw std::runtime_error(refusedIndexPathMessage(file, check));
    // One search and the process ends: the file's own pages serve better than a copy of them.
    std::shared_ptr<const IndexStore> store = IndexStore::loadMapped(file);
    if (!store) throw std::runtime_error("cannot load index " + file);
    return store;
}

// Chinese texts when the user's language is Chinese, as the application chooses them.
bool userPrefersChinese() {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return std::string_view(value).starts_with("zh");
    }
    return false;
}

void printResults(const SearchRequest& request, const SearchResult& result) {
    const IndexStore& store = *result.store;
    const long long shown = request.limit ? std::min<long long>(*request.limit, result.total) : result.total;
    const char end = request.print0 ? '\0' : '\n';
    const Date now(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
    const bool chinese = userPrefersChinese();
    store.read([&] {
        for (long long k = 0; k < shown; ++k) {
            const uint32_t id = result.items[static_cast<size_t>(k)];
            if (request.longFormat) {
                const bool folder = (store.flags()[id] & VornFlag::dir) != 0;
                const std::string size = folder ? "--" : Presentation::sizeText(store.size(id), /*chinese=*/false);
                const std::string date =
                    Presentation::dateText(Date(std::chrono::seconds(store.modified(id))), now, {}, chinese);
                std::printf("%s\t%s\t", size.c_str(), date.c_str());
            }
            const std::string path = store.pathBytes(id);
            std::fwrite(path.data(), 1, path.size(), stdout);
            std::fputc(end, stdout);
        }
    });
}

}  // namespace

int runSearch(Arguments& args) {
    std::optional<SearchRequest> request = readRequest(args);
    if (!request) return 0;
    const Query query = Query::parse(request->text, std::chrono::system_clock::now(), IndexConfig::homeDirectory());
    if (!query.refusal.empty()) throw std::runtime_error("query refused: " + query.refusal);
    std::shared_ptr<const IndexStore> store = obtainStore(*request);

    std::shared_ptr<const SearchResult> result =
        Searcher().search(query, request->options, store, /*previous=*/nullptr, [] { return false; });
    if (!result) throw std::runtime_error("the search was cancelled");

    if (request->count)
        std::printf("%lld\n", static_cast<long long>(result->total));
    else
        printResults(*request, *result);
    // A failed write is the one line to show: the summary would count results nobody received.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO));
    std::fprintf(stderr, "%lld results in %.1f ms\n", static_cast<long long>(result->total), result->elapsedMs);
    if (result->cutShort)
        std::fprintf(stderr, "(cut short after %lld ms)\n", static_cast<long long>(request->options.timeBudgetMs));
    return result->total > 0 ? 0 : 1;
}

}  // namespace nuvra::cli
