#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "scan/ScanOutput.h"

namespace nuvra::test {

// A store made by hand, without touching the disk: entries are listed parent first, each naming its
// parent by id (0 is the root). Flags and kinds come from the classifier as a scan would compute them.
struct FixtureEntry {
    uint32_t parent = 0;
    std::string name;
    bool directory = false;
    uint64_t sizeBytes = 0;
    int64_t mtime = 0;
};

IndexConfig fixtureConfig(const std::string& root);

std::shared_ptr<IndexStore> makeStore(const std::string& root, const std::vector<FixtureEntry>& entries,
                                      std::optional<bool> caseSensitiveNames = true, size_t writers = 2);

}  // namespace nuvra::test
