#pragma once

#include <cstdint>

namespace nuvra {

// What the change applier read for one path: enough to classify and place one entry. Built with
// designated initializers: EntryAttrs{.type = 1, .bsdFlags = 0, .size = 0, .mtime = t}.
struct EntryAttrs {
    uint32_t type = 0;      // EntryType code: 0 file, 1 folder, 2 symbolic link, 3 other
    uint32_t bsdFlags = 0;  // always 0 on Linux
    uint64_t size = 0;      // bytes
    int64_t mtime = 0;      // seconds since 1970, any value; the store clamps it
};

}  // namespace nuvra
