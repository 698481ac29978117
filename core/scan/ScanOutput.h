#pragma once

#include <cstdint>

#include "index/VornFlag.h"
#include "scan/ScanColumns.h"

namespace nuvra {

// A finished scan: every id 1 ..< columns.count() was written once; id 0, the root, is left for the
// build. Parents precede children.
struct ScanOutput {
    ScanColumns columns;
    uint32_t homeIndex = noEntry;
    double elapsed = 0;       // seconds spent in the scan
    uint64_t finishedAt = 0;  // whole seconds since 1970
    // Entries that were there but could not be read (a folder that would not open, a listing cut short,
    // attributes refused): what lies below them is missing, and the front end says so.
    int64_t unreadableCount = 0;
};

}  // namespace nuvra
