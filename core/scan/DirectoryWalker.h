#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/vorn_dir.h"

namespace nuvra {

// An open folder kept for the reads of its children that open relative to it; closed by the last.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// What the scanner and the subtree reader share when they read one folder: opening it without
// following a link and checking that it is the folder its parent's listing reported, reading its
// listing in batches into buffers of their own, and the first filter of its records. Every entry that
// is there but cannot be read is counted, so a walk never loses a subtree without saying so; entries
// that vanish or are replaced while the walk runs are changes, not losses, and are not counted.
//
// A folder is opened by its absolute path while that fits in PATH_MAX: nothing has to stay open while
// its siblings wait their turn. Below that, where a path no longer fits in one system call, it is
// opened relative to its parent's descriptor, which the caller keeps for as long as children need it.
class DirectoryWalker {
public:
    explicit DirectoryWalker(const std::vector<int32_t>* devices);

    // Whether a folder at a path this long must be opened relative to its parent's descriptor.
    static bool needsParentDescriptor(size_t pathBytes);
    // Opens the folder at an absolute path of any length, not following a final link: -1 with errno.
    static int openPath(const std::string& path);

    // Opens the child folder `name` of the folder open as parentFd (only needed when the child's path
    // is too long to open by itself; -1 otherwise) and checks its identity and device. Returns the
    // descriptor, or -1 when it is gone, was replaced, lies on a device the walk does not enter, or
    // cannot be opened (the last counted).
    int openChild(int parentFd, const std::string& childPath, std::string_view name, uint64_t fileid, int32_t dev);

    // The next batch of fd's listing: the number of records, 0 at the end or after an error (counted).
    int32_t readBatch(int fd);
    const vorn_dir_entry& record(int32_t k) const { return records_[static_cast<size_t>(k)]; }
    // A record worth filtering further: it has a name and attributes. A record whose attributes could
    // not be read is counted, unless its entry vanished after the listing.
    bool usable(const vorn_dir_entry& r);
    bool deviceAllowed(int32_t dev) const;

    // Entries found but not read (folders not opened or not listed to the end, attributes not read).
    int64_t unreadableCount() const { return unreadable_; }
    // Counts a failure the caller met itself (a root that opened but could not be listed, say).
    void countUnreadable() { ++unreadable_; }

private:
    const std::vector<int32_t>* devices_;
    std::unique_ptr<char[]> attributes_;
    std::unique_ptr<vorn_dir_entry[]> records_;
    std::string nameScratch_;
    int64_t unreadable_ = 0;
};

}  // namespace nuvra
