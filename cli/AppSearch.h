#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "present/ResultListing.h"
#include "search/Searcher.h"
#include "SearchRequest.h"

namespace nuvra::cli {

// What `nuvra-cli search` asks the running application for: the same query and options it would
// search the file with, and the listing it would print.
struct AppSearchRequest {
    std::string indexPath;  // the file the command would load
    std::string text;
    SearchOptions options;
    ListingFormat format;
    bool count = false;
};

struct AppSearchAnswer {
    int64_t total = 0;
    double elapsedMs = 0;
    bool cutShort = false;
};

// Asks the application over the session bus to search its live index and write the listing into
// `outputFd`, a regular file of this process's (the application never writes into a pipe that could
// stall it). Absent, silently, when there is no session bus, no running application, the application
// keeps another index or has none yet, or anything else fails: the caller then searches the file.
// Never starts the application.
std::optional<AppSearchAnswer> searchThroughApp(const AppSearchRequest& request, int outputFd);

// Asks the running application and prints its answer exactly as a search of the file prints it;
// returns the total, or absent, with nothing printed, when the application cannot answer and the file
// must. Fails only when standard output cannot be written.
std::optional<int64_t> searchApplication(const SearchRequest& request);

}  // namespace nuvra::cli
