#pragma once

#include <cstdint>

#include "vorn_entry.h"

namespace nuvra {

// Per-entry flag byte (vorn_entry.h says which bits are inherited).
namespace VornFlag {
inline constexpr uint8_t dir = VORN_FLAG_DIR;
inline constexpr uint8_t symlink = VORN_FLAG_SYMLINK;
inline constexpr uint8_t hidden = VORN_FLAG_HIDDEN;
inline constexpr uint8_t deleted = VORN_FLAG_DELETED;
inline constexpr uint8_t noise = VORN_FLAG_NOISE;
inline constexpr uint8_t inPackage = VORN_FLAG_IN_PACKAGE;
inline constexpr uint8_t package = VORN_FLAG_PACKAGE;
inline constexpr uint8_t userArea = VORN_FLAG_USER_AREA;
inline constexpr uint8_t inherited = noise | inPackage | userArea;
}  // namespace VornFlag

// Kind codes: the filter bar, the "kind:" words and ranking select by them. Nothing above `archive`
// ever occurs in a store.
enum class Kind : uint8_t {
    other = 0,
    folder = VORN_KIND_FOLDER,
    app = VORN_KIND_APP,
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
