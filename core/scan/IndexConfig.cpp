#include "scan/IndexConfig.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "index/Classifier.h"
#include "scan/ExcludedFolders.h"
#include "scan/PathComponents.h"

namespace nuvra {

namespace {

constexpr std::string_view kDependencyNames[] = {
    "node_modules",  "site-packages",    ".venv",       "venv",    "Pods",   "DerivedData", ".git", ".svn",
    ".hg",           "bower_components", "__pycache__", ".gradle", ".cargo", ".rustup",     ".npm", ".pnpm-store",
    ".yarn",         ".cache",           ".next",       ".nuxt",   ".build", ".swiftpm",    ".tox", ".mypy_cache",
    ".pytest_cache", ".terraform",
};

// Names that are file-system bookkeeping on any volume, never user content.
constexpr std::string_view kExcludedNames[] = {
    ".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100", ".TemporaryItems", ".Trashes", ".MobileBackups",
};

// Linux puts the installed system in these top-level folders; indexing them floods every search with
// library and configuration files. /usr/share/applications holds the launchers of installed programs,
// the Linux counterpart of /System/Applications, so it stays and with it the folders on the way there.
constexpr std::string_view kSystemRoots[] = {
    "/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/var", "/boot", "/opt", "/srv",
};
constexpr std::string_view kSystemExemptions[] = {"/usr/share/applications"};
// The XDG data folder plays the part of the user library: application state, with the user's own
// launchers in "applications".
constexpr std::string_view kUserLibrarySuffix = "/.local/share";
constexpr std::string_view kUserLibraryExemptions[] = {"applications"};

// Virtual file systems, scratch space, container storage, removable media and snapshots: volatile,
// huge or not this machine's files.
constexpr std::string_view kExcludedPaths[] = {
    "/proc",
    "/sys",
    "/dev",
    "/run",
    "/tmp",
    "/var/tmp",
    "/var/cache",
    "/var/lib/docker",
    "/var/lib/containers",
    "/snap",
    "/media",
    "/mnt",
    "/lost+found",
    "/.snapshots",
};
constexpr std::string_view kHomeExcludedSuffixes[] = {"/.cache", "/.local/share/Trash"};
// Folders the process cannot read are skipped by the scan, so limited mode needs no list of its own.
constexpr std::span<const std::string_view> kLimitedHomeExcludedSuffixes{};

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// p is under q: p equals q, or continues it with "/".
inline bool isUnder(std::string_view p, std::string_view q) {
    return startsWith(p, q) && (p.size() == q.size() || p[q.size()] == '/');
}

// `path` names a folder that lies on the way to `target` (trailing slashes of `path` ignored).
inline bool isStrictAncestor(std::string_view path, std::string_view target) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return target.size() > path.size() && startsWith(target, path) && target[path.size()] == '/';
}

// Rule 1 for one entry. An empty entry names no folder and excludes nothing.
inline bool pathEntryExcludes(std::string_view entry, std::string_view path) {
    if (entry.empty()) return false;
    if (entry == "/") return !path.empty() && path[0] == '/';
    return isUnder(path, entry);
}

template <typename List>
bool containsName(const List& names, std::string_view name) {
    for (const auto& candidate : names)
        if (std::string_view(candidate) == name) return true;
    return false;
}

std::string homeJoin(std::string_view home, std::string_view suffix) {
    std::string result(home == "/" ? std::string_view{} : home);
    result.append(suffix);
    return result;
}

void fnv1a(uint64_t& hash, std::string_view bytes) {
    for (char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    hash ^= 0xFF;
    hash *= 0x100000001b3ull;
}

// Sorted by the code points of the composed form (byte order of UTF-8 NFC); strings that compose alike
// fall back to their own bytes so that the result never depends on the input order.
template <typename List>
std::vector<std::string_view> sortedForFingerprint(const List& strings) {
    std::vector<std::pair<std::string, std::string_view>> keyed;
    keyed.reserve(strings.size());
    for (const std::string& s : strings) keyed.emplace_back(ExcludedFolders::composed(s), s);
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string_view> result;
    result.reserve(keyed.size());
    for (const auto& [key, original] : keyed) result.push_back(original);
    return result;
}

}  // namespace

IndexConfig::IndexConfig(std::string_view rootPath, std::vector<std::string> excludedPaths,
                         std::set<std::string> excludedNames, std::vector<std::string> userExcludedPaths,
                         IndexScope scope, std::string_view home)
    : limitedMode(scope.limited),
      indexDependencyDirs(scope.dependencyDirs),
      indexPackageContents(scope.packageContents),
      indexUserLibrary(scope.userLibrary),
      indexSystemDirs(scope.systemDirs),
      rootPath_(normalizedRoot(rootPath)),
      excludedPaths_(std::move(excludedPaths)),
      excludedNames_(std::move(excludedNames)),
      userExcludedPaths_(std::move(userExcludedPaths)),
      home_(home.empty() ? homeDirectory() : normalizedRoot(home)),
      userLibraryBytes_(homeJoin(home_, kUserLibrarySuffix)) {
    rebuildExcludedBytes();
    excludedNameBytes_.assign(excludedNames_.begin(), excludedNames_.end());
}

IndexConfig IndexConfig::standard(bool limited, std::string_view home) {
    std::string homePath = home.empty() ? homeDirectory() : normalizedRoot(home);
    std::vector<std::string> paths(std::begin(kExcludedPaths), std::end(kExcludedPaths));
    for (std::string_view suffix : kHomeExcludedSuffixes) paths.push_back(homeJoin(homePath, suffix));
    if (limited)
        for (std::string_view suffix : kLimitedHomeExcludedSuffixes) paths.push_back(homeJoin(homePath, suffix));
    std::set<std::string> names(std::begin(kExcludedNames), std::end(kExcludedNames));
    // The per-user trash folder that desktop environments create at the top of other volumes.
    names.insert(".Trash-" + std::to_string(getuid()));
    return IndexConfig("/", std::move(paths), std::move(names), {}, IndexScope{.limited = limited}, homePath);
}

IndexScope IndexConfig::scope() const {
    return {.limited = limitedMode,
            .dependencyDirs = indexDependencyDirs,
            .packageContents = indexPackageContents,
            .userLibrary = indexUserLibrary,
            .systemDirs = indexSystemDirs};
}

void IndexConfig::widenScope(const IndexScope& more) {
    limitedMode |= more.limited;
    indexDependencyDirs |= more.dependencyDirs;
    indexPackageContents |= more.packageContents;
    indexUserLibrary |= more.userLibrary;
    indexSystemDirs |= more.systemDirs;
}

IndexConfig IndexConfig::withChosenRoot(std::string_view root) const {
    IndexConfig config = *this;
    config.rootPath_ = normalizedRoot(root);
    const std::string& r = config.rootPath_;
    std::erase_if(config.excludedPaths_, [&](const std::string& entry) { return pathEntryExcludes(entry, r); });
    std::erase_if(config.userExcludedPaths_, [&](const std::string& entry) { return pathEntryExcludes(entry, r); });
    config.rebuildExcludedBytes();
    // The system and library rules leave out a whole region but for a few exemptions, and keep the folders
    // on the way to an exemption only as that way: their other children stay out. A root at or inside such
    // a region is that region chosen whole, so its switch goes on even where the root itself is kept
    // (/usr, ~/.local/share); a root inside an exemption is indexed whole without it.
    if (config.withinSystemRegion(r)) config.indexSystemDirs = true;
    if (config.withinUserLibraryRegion(r)) config.indexUserLibrary = true;
    // Every component of the root is a folder, and the scan would not enter a root that is a package.
    anyComponent(r, [&](std::string_view component, bool) {
        if (auto it = config.excludedNames_.find(std::string(component)); it != config.excludedNames_.end())
            config.excludedNames_.erase(it);
        if (containsName(kDependencyNames, component)) config.indexDependencyDirs = true;
        if (Classifier::isPackageExtension(component)) config.indexPackageContents = true;
        return false;
    });
    config.excludedNameBytes_.assign(config.excludedNames_.begin(), config.excludedNames_.end());
    return config;
}

bool IndexConfig::excludedByPaths(std::string_view path) const noexcept {
    for (const std::string& entry : excludedPathBytes_)
        if (pathEntryExcludes(entry, path)) return true;
    return false;
}

bool IndexConfig::excludedAsSystem(std::string_view path) const noexcept {
    if (indexSystemDirs) return false;
    for (std::string_view root : kSystemRoots) {
        if (!isUnder(path, root)) continue;
        for (std::string_view exemption : kSystemExemptions)
            if (isUnder(path, exemption) || isStrictAncestor(path, exemption)) return false;
        return true;
    }
    return false;
}

bool IndexConfig::withinSystemRegion(std::string_view path) const noexcept {
    if (indexSystemDirs) return false;
    for (std::string_view root : kSystemRoots) {
        if (!isUnder(path, root)) continue;
        for (std::string_view exemption : kSystemExemptions)
            if (isUnder(path, exemption)) return false;
        return true;
    }
    return false;
}

bool IndexConfig::withinUserLibraryRegion(std::string_view path) const noexcept {
    if (indexUserLibrary) return false;
    return isUnder(path, userLibraryBytes_) && (path.size() == userLibraryBytes_.size() || excludedAsUserLibrary(path));
}

bool IndexConfig::excludedAsUserLibrary(std::string_view path) const noexcept {
    if (indexUserLibrary) return false;
    const std::string_view library = userLibraryBytes_;
    if (path.size() <= library.size() || !startsWith(path, library) || path[library.size()] != '/') return false;
    std::string_view rest = path.substr(library.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return false;  // the library folder itself, written with a trailing slash
    std::string_view component = rest.substr(0, rest.find('/'));
    return !containsName(kUserLibraryExemptions, component);
}

bool IndexConfig::excludedByComponents(std::string_view path, bool isDirectory) const noexcept {
    return anyComponent(path, [&](std::string_view component, bool followedBySlash) {
        if (followedBySlash || isDirectory) {
            if (containsName(excludedNameBytes_, component)) return true;
            if (!indexDependencyDirs && containsName(kDependencyNames, component)) return true;
        }
        return !indexPackageContents && followedBySlash && Classifier::isPackageExtension(component);
    });
}

bool IndexConfig::excludedByLists(std::string_view path, bool isDirectory) const noexcept {
    return excludedByPaths(path) || excludedAsSystem(path) || excludedAsUserLibrary(path) ||
           excludedByComponents(path, isDirectory);
}

std::string_view IndexConfig::driveHolding(std::string_view path) const noexcept {
    for (const std::string& drive : includedDrives_)
        if (isUnder(path, drive)) return drive;
    return {};
}

bool IndexConfig::onTheWayToDrive(std::string_view path) const noexcept {
    for (const std::string& drive : includedDrives_)
        if (isStrictAncestor(path, drive)) return true;
    return false;
}

bool IndexConfig::isExcluded(std::string_view path, bool isDirectory) const noexcept {
    if (includedDrives_.empty()) return excludedByLists(path, isDirectory);
    if (std::string_view drive = driveHolding(path); !drive.empty()) {
        // What the user excluded inside the drive stays out; the folders it is mounted in do not count.
        for (const std::string& entry : excludedPathBytes_)
            if (entry.size() > drive.size() && isUnder(entry, drive) && isUnder(path, entry)) return true;
        return excludedByComponents(path.substr(drive.size()), isDirectory);
    }
    if (onTheWayToDrive(path)) return false;
    return excludedByLists(path, isDirectory);
}

bool IndexConfig::restrictsChildren(std::string_view dirPath) const noexcept {
    if (onTheWayToDrive(dirPath) && driveHolding(dirPath).empty() && excludedByLists(dirPath, /*isDirectory=*/true))
        return true;
    if (!indexUserLibrary && dirPath == userLibraryBytes_) return true;
    if (indexSystemDirs) return false;
    for (std::string_view root : kSystemRoots) {
        if (!isUnder(dirPath, root)) continue;
        for (std::string_view exemption : kSystemExemptions)
            if (isStrictAncestor(dirPath, exemption)) return true;
    }
    return false;
}

uint64_t IndexConfig::fingerprint() const {
    uint64_t hash = 0xcbf29ce484222325ull;
    fnv1a(hash, rootPath_);
    for (bool value : {limitedMode, indexDependencyDirs, indexPackageContents, indexUserLibrary, indexSystemDirs})
        fnv1a(hash, value ? "1" : "0");
    for (std::string_view s : sortedForFingerprint(excludedPaths_)) fnv1a(hash, s);
    fnv1a(hash, "|");
    for (std::string_view s : sortedForFingerprint(excludedNames_)) fnv1a(hash, s);
    fnv1a(hash, "|");
    for (std::string_view s : sortedForFingerprint(userExcludedPaths_)) fnv1a(hash, s);
    // Only a configuration with drives hashes them, so that every index built before drives could be
    // chosen keeps its fingerprint.
    if (!includedDrives_.empty()) {
        fnv1a(hash, "|drives");
        for (std::string_view s : sortedForFingerprint(includedDrives_)) fnv1a(hash, s);
    }
    return hash;
}

std::string IndexConfig::userName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr)
        return found->pw_name;
    const char* env = std::getenv("USER");
    return env != nullptr ? env : "";
}

std::span<const std::string_view> IndexConfig::dependencyNames() { return kDependencyNames; }
std::span<const std::string_view> IndexConfig::systemRoots() { return kSystemRoots; }
std::span<const std::string_view> IndexConfig::systemExemptions() { return kSystemExemptions; }
std::string_view IndexConfig::userLibrarySuffix() { return kUserLibrarySuffix; }
std::span<const std::string_view> IndexConfig::userLibraryExemptions() { return kUserLibraryExemptions; }

void IndexConfig::setExcludedPaths(std::vector<std::string> paths) {
    excludedPaths_ = std::move(paths);
    rebuildExcludedBytes();
}

void IndexConfig::setUserExcludedPaths(std::vector<std::string> paths) {
    userExcludedPaths_ = std::move(paths);
    rebuildExcludedBytes();
}

void IndexConfig::setIncludedDrives(const std::vector<std::string>& mountPoints) {
    // "/" is the whole machine, not a drive; kept, it would swallow every drive.
    std::vector<std::string> drives;
    for (const std::string& point : mountPoints)
        if (auto normalized = ExcludedFolders::normalized(point); normalized && *normalized != "/")
            drives.push_back(*normalized);
    includedDrives_ = ExcludedFolders::adding(drives, {});
}

void IndexConfig::setExcludedNames(std::set<std::string> names) {
    excludedNames_ = std::move(names);
    excludedNameBytes_.assign(excludedNames_.begin(), excludedNames_.end());
}

void IndexConfig::rebuildExcludedBytes() {
    excludedPathBytes_.clear();
    excludedPathBytes_.reserve(excludedPaths_.size() + userExcludedPaths_.size());
    excludedPathBytes_.insert(excludedPathBytes_.end(), excludedPaths_.begin(), excludedPaths_.end());
    excludedPathBytes_.insert(excludedPathBytes_.end(), userExcludedPaths_.begin(), userExcludedPaths_.end());
}

}  // namespace nuvra
