/*
 * Tells installed launchers from other files by name, real location, owner and mode. The name test
 * needs no disk access and runs first; resolve() then follows links and applies the remaining
 * checks to the real file, and isDocument() combines the two. Nothing is cached: each resolve()
 * that reaches the folder check reads the environment and resolves the folders anew.
 */
#include "system/InstalledLauncher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "scan/IndexConfig.h"

namespace nuvra::app {

namespace {

// Given a null buffer, realpath allocates the result with malloc, hence the free deleter. A
// missing file or a link loop gives nullopt.
std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// Keeps the list's order and skips empty entries: "/a::b:/c" adds "/a/applications" and
// "/c/applications".
void appendAbsolute(std::vector<std::string>& folders, std::string_view list) {
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (entry.starts_with('/')) folders.push_back(std::string(entry) + "/applications");
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
}

}  // namespace

bool InstalledLauncher::isLauncherName(std::string_view path) {
    constexpr std::string_view extension = ".desktop";
    // Guarantees a character before the extension, which the last line reads.
    if (path.size() <= extension.size()) return false;
    const std::string_view tail = path.substr(path.size() - extension.size());
    for (size_t i = 0; i < extension.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i]) return false;
    }
    // Rejects "/a/.desktop", a hidden file with no extension.
    return path[path.size() - extension.size() - 1] != '/';
}

std::vector<std::string> InstalledLauncher::applicationFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        folders.push_back(std::string(dataHome) + "/applications");
    else
        folders.push_back(IndexConfig::homeDirectory() + "/.local/share/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    appendAbsolute(folders, dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share");
    return folders;
}

std::optional<std::string> InstalledLauncher::resolve(const std::string& path) {
    if (!isLauncherName(path)) return std::nullopt;
    const std::optional<std::string> real = realPath(path);
    // Checked again because "a.desktop" may link to "run.sh".
    if (!real || !isLauncherName(*real)) return std::nullopt;
    // lstat: the resolved name is the one handed to the launcher, so it must itself be the file.
    struct stat info {};
    if (::lstat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return std::nullopt;
    // Mode 0644 passes, 0664 does not.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
    // The folders are resolved too, so a data folder reached through a link still holds its launchers.
    for (const std::string& folder : applicationFolders()) {
        const std::optional<std::string> realFolder = realPath(folder);
        // The added slash keeps "/usr/share/applications-old/x.desktop" from matching
        // "/usr/share/applications"; subfolders still match.
        if (realFolder && real->starts_with(*realFolder + '/')) return real;
    }
    return std::nullopt;
}

// Also true for a launcher name that cannot be resolved, such as a dangling link.
bool InstalledLauncher::isDocument(const std::string& path) { return isLauncherName(path) && !resolve(path); }

}  // namespace nuvra::app
