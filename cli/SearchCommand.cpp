#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "AppSearch.h"
#include "base/ParallelLoop.h"
#include "Commands.h"
#include "Output.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "present/Presentation.h"
#include "present/ResultListing.h"
#include "Progress.h"
#include "query/Query.h"
#include "scan/IndexConfig.h"
#include "scan/Scanner.h"
#include "SearchRequest.h"
#include "search/Searcher.h"

namespace nuvra::cli {

namespace {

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

Date currentDate() {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::system_clock::now().time_since_epoch()));
}

void printResults(const SearchRequest& request, const SearchResult& result) {
    writeListing(result, listingFormat(request), currentDate(),
                 [](std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); });
}

}  // namespace

int runSearch(Arguments& args) {
    std::optional<SearchRequest> request = readSearchRequest(args);
    if (!request) return 0;
    // The application parses the query itself and refuses what the file would refuse; parsing here
    // first would only add its cost to the answer it gives.
    if (request->mayAskApplication())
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
    printSummary(result->total, result->elapsedMs, result->cutShort, request->options.timeBudgetMs);
    return result->total > 0 ? 0 : 1;
}

}  // namespace nuvra::cli
