#pragma once

#include <cstdint>

namespace nuvra {

// Per-entry flag byte. `noise`, `inPackage` and `userArea` are inherited from the parent folder;
// the other bits describe the entry itself.
namespace VornFlag {
inline constexpr uint8_t dir = 1;
inline constexpr uint8_t symlink = 2;
inline constexpr uint8_t hidden = 4;
inline constexpr uint8_t deleted = 8;
inline constexpr uint8_t noise = 16;
inline constexpr uint8_t inPackage = 32;
inline constexpr uint8_t package = 64;
inline constexpr uint8_t userArea = 128;
inline constexpr uint8_t inherited = noise | inPackage | userArea;
}  // namespace VornFlag

// Kind codes: the filter bar, the "kind:" words and ranking select by them. Nothing above `archive`
// ever occurs in a store.
enum class Kind : uint8_t {
    other = 0,
    folder = 1,
    app = 2,
    document = 3,
    image = 4,
    video = 5,
    audio = 6,
    code = 7,
    archive = 8,
};
inline constexpr uint8_t kindCount = 9;

// Entry type codes reported by directory reading and probes.
enum class EntryType : uint8_t {
    regular = 0,
    directory = 1,
    symlink = 2,
    other = 3,
};

inline constexpr uint32_t noEntry = 0xFFFFFFFFu;

}  // namespace nuvra
