#include "scan/DirectoryWalker.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace nuvra {

namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
// One bulk read fills at most this much; with the record limit below it holds a few thousand names.
constexpr size_t kAttributeBufferBytes = 0x40000;
constexpr uint32_t kRecordCapacity = 8192;

// Failures that are changes made while the walk runs, not losses: the entry went away, or a file now
// stands where the folder was.
bool vanished(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) ::close(fd_);
}

DirectoryWalker::DirectoryWalker(const std::vector<int32_t>* devices)
    : devices_(devices), attributes_(new char[kAttributeBufferBytes]), records_(new vorn_dir_entry[kRecordCapacity]) {}

bool DirectoryWalker::needsParentDescriptor(size_t pathBytes) { return pathBytes >= PATH_MAX; }

int DirectoryWalker::openPath(const std::string& path) {
    if (!needsParentDescriptor(path.size())) return ::open(path.c_str(), kOpenFlags);
    // Too long for one call: the folders on the way are opened in pieces that fit, each relative to
    // the one before. Links on the way are followed as an absolute open would; the last never is.
    int at = AT_FDCWD;
    size_t start = 0;
    std::string piece;
    while (needsParentDescriptor(path.size() - start)) {
        const size_t cut = path.rfind('/', start + PATH_MAX - 2);
        if (cut == std::string::npos || cut < start || (cut == start && start != 0)) {
            if (at != AT_FDCWD) ::close(at);
            errno = ENAMETOOLONG;
            return -1;
        }
        piece.assign(path, start, cut - start);
        const int next = ::openat(at, cut == 0 ? "/" : piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (at != AT_FDCWD) ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        start = cut + 1;
    }
    piece.assign(path, start);
    const int fd = ::openat(at, piece.c_str(), kOpenFlags);
    const int error = errno;
    if (at != AT_FDCWD) ::close(at);
    errno = error;
    return fd;
}

int DirectoryWalker::openChild(int parentFd, const std::string& childPath, std::string_view name, uint64_t fileid,
                               int32_t dev) {
    int fd;
    if (parentFd >= 0 && needsParentDescriptor(childPath.size())) {
        nameScratch_.assign(name);
        fd = ::openat(parentFd, nameScratch_.c_str(), kOpenFlags);
    } else {
        fd = openPath(childPath);
    }
    if (fd < 0) {
        // ELOOP: the folder was replaced by a link since it was listed.
        if (!vanished(errno) && errno != ELOOP) ++unreadable_;
        return -1;
    }
    int32_t openedDev = 0;
    uint64_t openedId = 0;
    uint32_t openedType = 0;
    // A folder replaced since it was listed, or a mount point of a volume we do not walk, keeps its
    // entry but gets no children.
    if (vorn_fd_identity(fd, &openedDev, &openedId, &openedType) != 0 || openedType != 1 || openedId != fileid ||
        openedDev != dev || !deviceAllowed(openedDev)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t DirectoryWalker::readBatch(int fd) {
    const int32_t n = vorn_read_dir(fd, attributes_.get(), kAttributeBufferBytes, records_.get(), kRecordCapacity);
    // A folder removed while it is read ends its listing with ENOENT; that is a change, not a loss.
    if (n < 0 && !vanished(errno)) ++unreadable_;
    return std::max<int32_t>(n, 0);
}

bool DirectoryWalker::usable(const vorn_dir_entry& r) {
    if (r.error != 0) {
        if (!vanished(r.error)) ++unreadable_;
        return false;
    }
    return r.nameLen != 0;
}

bool DirectoryWalker::deviceAllowed(int32_t dev) const {
    return std::find(devices_->begin(), devices_->end(), dev) != devices_->end();
}

}  // namespace nuvra
