#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_match.h"

namespace nuvra::test {

// Names back to back with their offset column, the layout the store hands the kernels.
struct NameArena {
    std::string bytes;
    std::vector<uint32_t> offsets{0};

    NameArena() = default;
    NameArena(std::initializer_list<std::string_view> names) {
        for (auto name : names) add(name);
    }
    explicit NameArena(std::span<const std::string> names) {
        for (const auto& name : names) add(name);
    }

    void add(std::string_view name) {
        bytes.append(name);
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
    }
    uint32_t count() const { return static_cast<uint32_t>(offsets.size() - 1); }
    std::string_view name(uint32_t id) const {
        return std::string_view(bytes).substr(offsets[id], offsets[id + 1] - offsets[id]);
    }
};

using ScanEntriesFn = uint64_t (*)(const char*, const uint32_t*, uint32_t, uint32_t, const char*, uint64_t, uint32_t,
                                   uint32_t*, uint64_t, uint32_t*);
struct ScanEntriesVariant {
    const char* label;
    ScanEntriesFn fn;
};
// Every arena scan this CPU can run: the dispatched entry point, each instruction set, and the twin.
inline std::vector<ScanEntriesVariant> scanEntriesVariants() {
    std::vector<ScanEntriesVariant> variants = {
        {"dispatched", vorn_scan_entries}, {"sse2", vorn_scan_entries_sse2}, {"scalar", vorn_scan_entries_scalar}};
    if (vorn_cpu_has_avx2()) variants.push_back({"avx2", vorn_scan_entries_avx2});
    return variants;
}

// Names from a small alphabet so that random needles actually occur: both cases of two letters,
// separators, digits, and two- and three-byte characters.
class RandomText {
public:
    explicit RandomText(uint32_t seed) : rng_(seed) {}

    std::string name(size_t maxPieces) {
        static constexpr std::string_view pieces[] = {"a", "b", "A", "B",  ".", "_", "-", " ",
                                                      "1", "0", "é", "报", "x", "[", "Z", "@"};
        std::string out;
        size_t count = below(maxPieces + 1);
        for (size_t i = 0; i < count; ++i) out += pieces[below(std::size(pieces))];
        return out;
    }
    // A needle that occurs in `source` (when it is long enough) or a fresh random one; lower-cased
    // for case-insensitive searches, as the query parser hands them over.
    std::string needle(std::string_view source, bool lowerCase, size_t maxLen) {
        std::string out;
        size_t len = below(maxLen + 1);
        if (len <= source.size() && below(4) != 0) {
            out = std::string(source.substr(below(source.size() - len + 1), len));
        } else {
            out = name(len);
        }
        if (lowerCase)
            for (char& c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
        return out;
    }
    size_t below(size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(rng_); }
    std::mt19937& engine() { return rng_; }

private:
    std::mt19937 rng_;
};

}  // namespace nuvra::test
