#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// The user's list of excluded folders, kept minimal: absolute, normalized, and no folder inside another.
class ExcludedFolders final {
public:
    ExcludedFolders() = delete;

    // Absent for a path that does not begin with "/"; otherwise "." and ".." resolved and repeated and
    // trailing slashes removed. On macOS also composed (NFC), as the file system there names it. Linux
    // names are bytes: a folder whose name is decomposed on disk is only reached through the decomposed
    // path, so the bytes are kept as they are.
    static std::optional<std::string> normalized(std::string_view path);

    // The existing paths followed by the new ones, normalized, dropping unusable paths and paths inside
    // (or equal to) one already kept; a kept path replaces the earlier ones inside it. Order-preserving.
    static std::vector<std::string> adding(const std::vector<std::string>& newPaths,
                                           const std::vector<std::string>& existing);

    // True when `path` is `folder` or lies inside it, both normalized first; false when either is unusable.
    static bool contains(std::string_view folder, std::string_view path);

    // The Unicode canonical composed form (NFC) of UTF-8 bytes; ill-formed sequences become U+FFFD.
    // ASCII comes back unchanged without calling into ICU.
    static std::string composed(std::string_view bytes);
};

}  // namespace nuvra
