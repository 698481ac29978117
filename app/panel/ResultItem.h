#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "search/Searcher.h"

namespace nuvra::app {

// One row's display record, built from the store only when the row becomes visible.
struct ResultItem {
    uint32_t id = 0;
    std::string name;        // UTF-8, invalid sequences repaired
    std::string parentPath;  // repaired for display
    std::string path;        // repaired for display
    std::string pathBytes;   // as the file system spells it: what open, reveal and copy use
    uint64_t size = 0;
    int64_t modified = 0;  // seconds since 1970
    uint8_t flags = 0;
    uint8_t kind = 0;
};

// The item at `row` of `result`, or nothing for a row out of range, an id beyond the store or a
// deleted entry. Takes the store's read lock.
std::optional<ResultItem> resultItem(const SearchResult& result, int64_t row);

}  // namespace nuvra::app
