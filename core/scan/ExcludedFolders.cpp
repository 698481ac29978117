/*
 * Maintains a list of excluded folders in which none lies inside another, and tells whether a path
 * falls within a folder. Both jobs normalize their paths first, because the underlying test is a
 * plain byte-prefix comparison. NFC composition is a separate helper that falls back to repairUtf8
 * whenever an ICU step fails.
 */
#include "scan/ExcludedFolders.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "base/Utf8.h"
#include "scan/IndexConfig.h"

namespace nuvra {

namespace {

// folder and path are normalized.
bool covers(std::string_view folder, std::string_view path) {
    if (folder == "/" || folder == path) return true;
    // The "/" after the prefix keeps "/a/b" from covering "/a/bc" while it covers "/a/b/c". The
    // root needs its own case above, since its slash is already part of the prefix.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

std::optional<std::string> ExcludedFolders::normalized(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    return IndexConfig::normalizedRoot(path);
}

std::vector<std::string> ExcludedFolders::adding(const std::vector<std::string>& newPaths,
                                                 const std::vector<std::string>& existing) {
    std::vector<std::string> result;
    auto add = [&](const std::string& raw) {
        std::optional<std::string> path = normalized(raw);
        if (!path) return;
        // Equal paths cover each other, so a duplicate is dropped here too.
        for (const std::string& kept : result)
            if (covers(kept, *path)) return;
        // A wider folder replaces the narrower ones: adding "/a" to "/a/b" and "/c" leaves "/c",
        // "/a".
        std::erase_if(result, [&](const std::string& kept) { return covers(*path, kept); });
        result.push_back(std::move(*path));
    };
    for (const std::string& path : existing) add(path);
    for (const std::string& path : newPaths) add(path);
    return result;
}

bool ExcludedFolders::contains(std::string_view folder, std::string_view path) {
    std::optional<std::string> f = normalized(folder);
    std::optional<std::string> p = normalized(path);
    // A path that is empty or not absolute on either side gives false; a folder contains itself.
    return f && p && covers(*f, *p);
}

std::string ExcludedFolders::composed(std::string_view bytes) {
    if (isAscii(bytes)) return std::string(bytes);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return repairUtf8(bytes);

    std::u16string source(bytes.size(), u'\0');
    int32_t sourceLength = 0;
    u_strFromUTF8WithSub(source.data(), static_cast<int32_t>(source.size()), &sourceLength, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return repairUtf8(bytes);

    // Composition never lengthens by more than a few code units per input code unit.
    std::u16string composedText(static_cast<size_t>(sourceLength) * 3 + 16, u'\0');
    // There is no retry here: an overflow counts as a failure and returns the uncomposed fallback.
    int32_t composedLength = unorm2_normalize(nfc, source.data(), sourceLength, composedText.data(),
                                              static_cast<int32_t>(composedText.size()), &status);
    if (U_FAILURE(status)) return repairUtf8(bytes);

    std::string result(static_cast<size_t>(composedLength) * 3, '\0');
    int32_t resultLength = 0;
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &resultLength, composedText.data(), composedLength,
                &status);
    if (U_FAILURE(status)) return repairUtf8(bytes);
    result.resize(static_cast<size_t>(resultLength));
    return result;
}

}  // namespace nuvra
