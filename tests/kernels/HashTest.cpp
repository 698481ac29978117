#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vorn_hash.h"

namespace {

// Probe distances of every key once the table is built: how far each id sits from its home slot.
struct ProbeStats {
    double mean = 0;
    uint64_t longest = 0;
};

ProbeStats probeStats(const std::vector<std::string>& names, uint64_t capacity) {
    std::string arena;
    std::vector<uint32_t> nameOff{0};
    for (const std::string& name : names) {
        arena += name;
        nameOff.push_back(static_cast<uint32_t>(arena.size()));
    }
    const std::vector<uint32_t> parents(names.size(), 0);
    std::vector<uint32_t> table(capacity);
    vorn_build_hash(table.data(), capacity, parents.data(), arena.data(), nameOff.data(), names.size(), 1);
    std::vector<uint64_t> position(names.size());
    for (uint64_t slot = 0; slot < capacity; ++slot)
        if (table[slot] != 0xFFFFFFFFu) position[table[slot]] = slot;
    ProbeStats stats;
    for (uint32_t id = 0; id < names.size(); ++id) {
        uint64_t home = vorn_hash_slot(vorn_entry_hash(0, names[id].data(), static_cast<uint32_t>(names[id].size()), 1),
                                       capacity);
        uint64_t distance = (position[id] + capacity - home) % capacity;
        stats.mean += static_cast<double>(distance) / static_cast<double>(names.size());
        stats.longest = std::max(stats.longest, distance);
    }
    return stats;
}

// Folders full of names that differ only in their last characters ("b0" ... "b99999", "log.1",
// "log.2", ...) are common; at 80 % load, linear probing over well-spread slots averages about two
// probes. Slots taken straight from FNV-1a's high bits averaged 163 for the first set.
TEST(LookupHash, NamesDifferingOnlyAtTheEndSpreadOverTheTable) {
    const struct {
        const char* label;
        std::string prefix, suffix;
    } patterns[] = {
        {.label = "counter at the end", .prefix = "b", .suffix = ""},
        {.label = "counter before an extension", .prefix = "IMG_", .suffix = ".JPG"},
        {.label = "numbered logs", .prefix = "server.log.", .suffix = ""},
    };
    for (const auto& p : patterns) {
        SCOPED_TRACE(p.label);
        std::vector<std::string> names;
        for (int i = 0; i < 100000; ++i) names.push_back(p.prefix + std::to_string(i) + p.suffix);
        ProbeStats stats = probeStats(names, 125000);
        EXPECT_LT(stats.mean, 4.0);
        EXPECT_LT(stats.longest, 200u);
    }
}

}  // namespace
