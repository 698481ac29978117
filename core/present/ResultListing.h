#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "present/Presentation.h"

namespace nuvra {

struct SearchResult;

// How `nuvra-cli search` lists a result. The command line prints it from a loaded file and the running
// application writes it for the command line from the live index: one writer, so the two answers are
// the same bytes.
struct ListingFormat {
    int64_t limit = -1;  // at most this many paths; negative: all
    bool print0 = false;
    bool longFormat = false;  // size and date before each path, separated by tabs
    bool chinese = false;     // the dates' language
};

// Writes the result's paths in result order, handing the text to `sink` in pieces of about 64 KiB.
// Returns false as soon as `sink` does. Takes the result's store's read lock for the whole listing.
bool writeListing(const SearchResult& result, const ListingFormat& format, Date now,
                  const std::function<bool(std::string_view)>& sink);

}  // namespace nuvra
