#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "AppSearch.h"
#include "base/ParallelLoop.h"
#include "Commands.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "present/Presentation.h"
#include "present/ResultListing.h"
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

struct SearchRequest {
    ScopeOptions scope;
    std::optional<std::string> db;
    SearchOptions options;
    std::optional<bool> ascending;
    std::optional<long long> limit;
    bool count = false;
    bool print0 = false;
    bool longFormat = false;
    bool noApp = false;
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
        } else if (*option == "no-app") {
            args.noValue(*option);
            request.noApp = true;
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

std::string indexFile(const SearchRequest& request) { return request.db.value_or(applicationIndexPath()); }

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
    const std::string file = indexFile(request);
    const IndexFileCheck check = checkIndexFile(file);
    if (check.state == IndexFileState::absent)
        throw std::runtime_error("no index at " + file + "; run nuvra-cli index first");
    if (check.state == IndexFileState::unreachable) throw std::runtime_error(refusedIndexPathMessage(file, check));
    // One search and the process ends: the file's own pages serve better than a copy of them.
    std::shared_ptr<const IndexStore> store = IndexStore::loadMapped(file);
    if (!store) throw std::runtime_error("cannot load index " + file);
    // A damaged name, date or parent leaves the file loadable; only its checksum tells. A long-lived
    // process checks after it starts answering and rescans; this one has nothing to rescan with, and its
    // one answer would be wrong, so it checks first.
    if (IndexStore::verifyChecksum(store->loadedFile().bytes) == IndexChecksum::damaged)
        throw std::runtime_error("index " + file + " is damaged; run nuvra-cli index again");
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

ListingFormat listingFormat(const SearchRequest& request) {
    return {.limit = request.limit.value_or(-1),
            .print0 = request.print0,
            .longFormat = request.longFormat,
            .chinese = userPrefersChinese()};
}

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

void printResults(const SearchRequest& request, const SearchResult& result) {
    writeListing(result, listingFormat(request), currentDate(),
                 [](std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); });
}

void checkOutput() {
    // A failed write is the one line to show: the summary would count results nobody received.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno ? errno : EIO));
}

// Copies what the application wrote into `fd` to standard output.
void copyListing(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw std::runtime_error("cannot read the application's answer");
    off_t offset = 0;
    while (offset < info.st_size) {
        const ssize_t sent = ::sendfile(STDOUT_FILENO, fd, &offset, static_cast<size_t>(info.st_size - offset));
        if (sent > 0) continue;
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) break;
        throw std::runtime_error(std::string("cannot write to standard output: ") +
                                 std::strerror(sent < 0 ? errno : EIO));
    }
    // Standard output that sendfile cannot write to (a terminal opened with O_APPEND, for one).
    char buffer[1 << 16];
    while (offset < info.st_size) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) throw std::runtime_error("cannot read the application's answer");
        offset += got;
        std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
    }
}

void printSummary(const SearchRequest& request, int64_t total, double elapsedMs, bool cutShort) {
    std::fprintf(stderr, "%lld results in %.1f ms\n", static_cast<long long>(total), elapsedMs);
    if (cutShort)
        std::fprintf(stderr, "(cut short after %lld ms)\n", static_cast<long long>(request.options.timeBudgetMs));
}

// The running application's answer, printed, as its total; absent when it cannot answer and the file must.
std::optional<int64_t> searchApplication(const SearchRequest& request) {
    AppSearchRequest ask{.indexPath = indexFile(request),
                         .text = request.text,
                         .options = request.options,
                         .format = listingFormat(request),
                         .count = request.count};
    if (!ask.indexPath.starts_with('/')) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
        ask.indexPath = std::string(cwd) + "/" + ask.indexPath;
    }
    const int fd = ::memfd_create("nuvra-results", MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<AppSearchAnswer> answer = searchThroughApp(ask, fd);
    if (!answer) {
        ::close(fd);
        return std::nullopt;
    }
    try {
        if (request.count)
            std::printf("%lld\n", static_cast<long long>(answer->total));
        else
            copyListing(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    checkOutput();
    printSummary(request, answer->total, answer->elapsedMs, answer->cutShort);
    return answer->total;
}

}  // namespace

int runSearch(Arguments& args) {
    std::optional<SearchRequest> request = readRequest(args);
    if (!request) return 0;
    // The application parses the query itself and refuses what the file would refuse; parsing here
    // first would only add its cost to the answer it gives.
    if (!request->scope.root && !request->noApp)
        if (const std::optional<int64_t> total = searchApplication(*request)) return *total > 0 ? 0 : 1;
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
    checkOutput();
    printSummary(*request, result->total, result->elapsedMs, result->cutShort);
    return result->total > 0 ? 0 : 1;
}

}  // namespace nuvra::cli
