#pragma once

#include <optional>
#include <string>

#include "Arguments.h"
#include "present/ResultListing.h"
#include "ScopeOptions.h"
#include "search/Searcher.h"

namespace nuvra::cli {

// `nuvra-cli search` as its arguments ask for it.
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

    // Whether the running application may answer: it keeps an index file, never a scan of --root.
    bool mayAskApplication() const { return !scope.root && !noApp; }
};

// Reads the search command's arguments; absent after printing the help. Fails with a usage error.
std::optional<SearchRequest> readSearchRequest(Arguments& args);

// The index file the request searches: --db, or the application's.
std::string indexFile(const SearchRequest& request);

// How the results are printed, in the user's language.
ListingFormat listingFormat(const SearchRequest& request);

}  // namespace nuvra::cli
