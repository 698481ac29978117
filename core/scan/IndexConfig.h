#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// The switches of an index configuration, named wherever one is written:
// `IndexScope{.dependencyDirs = true}`. `limited` records that the index runs without access to
// everything; the other four turn on large categories left out by default.
struct IndexScope {
    bool limited = false;
    bool dependencyDirs = false;
    bool packageContents = false;
    bool userLibrary = false;
    bool systemDirs = false;

    // Every category on (and not limited): what the benchmarks and "--all-scopes" index.
    static constexpr IndexScope everything() {
        return {
            .limited = false, .dependencyDirs = true, .packageContents = true, .userLibrary = true, .systemDirs = true};
    }
    bool operator==(const IndexScope&) const = default;
};

// What is indexed: the root folder, the folders and folder names left out, and four switches for large
// categories left out by default (dependency folders, package contents, the user library, system
// folders). The scanner and the change applier ask `isExcluded` for every folder they meet; the store
// records `fingerprint` so that a saved index built under another configuration is recognised.
//
// A value type. The list fields are set through setters so that their byte forms, which `isExcluded`
// reads, are always rebuilt; the switches are plain fields. All paths are absolute UTF-8 byte strings
// with "/" as the separator.
//
// The exclusion rules, first match decides:
//  1. excluded paths: each of `excludedPathBytes` excludes everything under it ("/" excludes everything);
//  2. system folders, unless `indexSystemDirs`: everything under a system root, except what lies under
//     a system exemption and the folders on the way to one (Linux: /usr and /usr/share stay, as does
//     /usr/share/applications and everything in it; macOS: /System stays, as does /System/Applications);
//  3. the user library, unless `indexUserLibrary`: everything strictly inside `userLibraryBytes` whose
//     first component below it is not an exempt one (Linux: ~/.local/share except "applications";
//     macOS: ~/Library except "Mobile Documents" and "CloudStorage");
//  4. components: a folder component that is an excluded name, or a dependency name unless
//     `indexDependencyDirs`; any component followed by "/" with a package extension unless
//     `indexPackageContents` (the inside of a package; the package itself stays).
//
// Drives the user chose (`includedDrives`, mount points) are indexed although the lists leave out the
// folders they are mounted in (/mnt, /media, /srv): below a drive only what lies inside it is tested
// (the excluded paths inside it, and rule 4 on the components below its mount point), and the folders
// on the way to a drive stay as entries while their other contents stay out, as the way to a system
// exemption does.
class IndexConfig {
public:
    // Stores the arguments and normalizes `rootPath` (a relative path is taken from the current
    // directory). Excluded paths are kept as given. `home` is the user's home folder; empty means the
    // running user's (`homeDirectory`). Tests pass their own.
    IndexConfig(std::string_view rootPath, std::vector<std::string> excludedPaths, std::set<std::string> excludedNames,
                std::vector<std::string> userExcludedPaths, IndexScope scope, std::string_view home = {});

    // The default configuration for the whole volume, "/", with the platform's lists. On Linux `limited`
    // changes no list (folders the process cannot read are skipped by the scan); it is still recorded.
    static IndexConfig standard(bool limited, std::string_view home = {});

    // A copy indexing `root` (normalized), relaxed so that the root itself is indexed even where these
    // lists would leave it out: every excluded path that equals or contains the root is dropped, excluded
    // names among the root's components are dropped, and the switch whose rule would exclude the root or
    // cut into it (a root at or inside the system folders or the user library, even one the rule keeps as
    // the way to an exemption; a root that is or lies in a package) is turned on. Rules that only exclude
    // what lies inside the root still apply. Used for a root chosen on the command line.
    IndexConfig withChosenRoot(std::string_view root) const;

    bool isExcluded(std::string_view path, bool isDirectory) const noexcept;

    // For folders whose files must go through `isExcluded` too, not only their subfolders: the folders on
    // the way to a system exemption (rule 2: /usr and /usr/share on Linux, /System on macOS) and the user
    // library (rule 3). Everywhere else a file is excluded exactly when its folder is, so the scanner and
    // the subtree reader only test folders.
    bool restrictsChildren(std::string_view dirPath) const noexcept;

    // FNV-1a over the root, the five switches and the three lists, each list sorted, so the order of the
    // lists does not matter while every switch does.
    uint64_t fingerprint() const;

    // Root normalization: "." and ".." resolved, repeated and trailing slashes removed; a path not
    // beginning with "/" is first taken relative to the current directory.
    static std::string normalizedRoot(std::string_view path);

    // The running user's home folder: $HOME when it is an absolute path, else the password database;
    // normalized like a root.
    static std::string homeDirectory();
    // The running user's login name from the password database, else $USER; empty when neither knows.
    static std::string userName();

    // Built-in lists of this platform.
    static std::span<const std::string_view> dependencyNames();
    static std::span<const std::string_view> systemRoots();
    static std::span<const std::string_view> systemExemptions();
    static std::string_view userLibrarySuffix();  // appended to the home folder: "/.local/share", "/Library"
    static std::span<const std::string_view> userLibraryExemptions();

    // Fields.
    const std::string& rootPath() const { return rootPath_; }
    void setRootPath(std::string path) { rootPath_ = std::move(path); }  // stored unchanged
    const std::vector<std::string>& excludedPaths() const { return excludedPaths_; }
    void setExcludedPaths(std::vector<std::string> paths);
    const std::set<std::string>& excludedNames() const { return excludedNames_; }
    void setExcludedNames(std::set<std::string> names);
    const std::vector<std::string>& userExcludedPaths() const { return userExcludedPaths_; }
    void setUserExcludedPaths(std::vector<std::string> paths);  // normalize with ExcludedFolders::adding
    // Mount points of the drives indexed with the rest, normalized, none inside another (see above).
    // Empty for a user who chose none; the fingerprint then is what it was before drives existed.
    const std::vector<std::string>& includedDrives() const { return includedDrives_; }
    void setIncludedDrives(const std::vector<std::string>& mountPoints);

    // The switches, one field each as the scanner reads them; `scope` and `widenScope` take them as one.
    IndexScope scope() const;
    // Turns on every switch that `more` has on; switches already on stay on.
    void widenScope(const IndexScope& more);
    bool limitedMode = false;
    bool indexDependencyDirs = false;
    bool indexPackageContents = false;
    bool indexUserLibrary = false;
    bool indexSystemDirs = false;

    // Derived forms.
    const std::string& home() const { return home_; }
    const std::string& userLibraryBytes() const { return userLibraryBytes_; }  // home + userLibrarySuffix
    const std::vector<std::string>& excludedNameBytes() const { return excludedNameBytes_; }  // set order
    const std::vector<std::string>& excludedPathBytes() const { return excludedPathBytes_; }  // built-in, user
    void rebuildExcludedBytes();

private:
    bool excludedByPaths(std::string_view path) const noexcept;
    bool excludedAsSystem(std::string_view path) const noexcept;
    bool excludedAsUserLibrary(std::string_view path) const noexcept;
    // The root lies where rule 2 or 3 decides, outside its exemptions: at or below a system root, or at or
    // below the user library.
    bool withinSystemRegion(std::string_view path) const noexcept;
    bool withinUserLibraryRegion(std::string_view path) const noexcept;
    bool excludedByComponents(std::string_view path, bool isDirectory) const noexcept;
    bool excludedByLists(std::string_view path, bool isDirectory) const noexcept;
    // The included drive the path lies in (the drive itself included), or empty.
    std::string_view driveHolding(std::string_view path) const noexcept;
    bool onTheWayToDrive(std::string_view path) const noexcept;

    std::string rootPath_;
    std::vector<std::string> excludedPaths_;
    std::set<std::string> excludedNames_;
    std::vector<std::string> userExcludedPaths_;
    std::vector<std::string> includedDrives_;
    std::string home_;
    std::string userLibraryBytes_;
    std::vector<std::string> excludedNameBytes_;
    std::vector<std::string> excludedPathBytes_;
};

}  // namespace nuvra
