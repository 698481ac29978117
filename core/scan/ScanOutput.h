#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/VornFlag.h"

namespace nuvra {

// One worker's share of a scan: parallel arrays appended entry by entry, in the order the worker
// processed them. Ids within a buffer increase but are not contiguous.
struct ScanBuffer {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> parents;
    std::vector<uint32_t> sizes;  // compressed, as the store keeps them
    std::vector<uint32_t> mtimes;
    std::vector<uint8_t> flags;
    std::vector<uint8_t> depths;
    std::vector<uint8_t> kinds;
    std::vector<uint32_t> nameLens;
    std::string nameBytes;

    size_t size() const { return ids.size(); }
};

// A finished scan: every id 1 ..< count occurs exactly once across the buffers; id 0, the root,
// occurs in none. Parents precede children.
struct ScanOutput {
    std::vector<ScanBuffer> buffers;
    int64_t count = 1;
    uint32_t homeIndex = noEntry;
    double elapsed = 0;       // seconds spent in the scan
    uint64_t finishedAt = 0;  // whole seconds since 1970
    // Entries that were there but could not be read (a folder that would not open, a listing cut short,
    // attributes refused): what lies below them is missing, and the front end says so.
    int64_t unreadableCount = 0;
};

}  // namespace nuvra
