#include <fcntl.h>
#include <limits.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "EventReaderThread.h"
#include "MountTable.h"
#include "base/vorn_dir.h"
#include "live/FSWatcher.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

std::unique_ptr<FSEventSource> makeInotifyEventSource();

namespace {

constexpr uint64_t eventMask =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_ATTRIB | FAN_ONDIR;

// Resolved folder handles are cached because a file-system mark sees every change on the machine's
// disk, most of them outside the roots, and each must be placed before it can be dropped.
constexpr size_t folderCacheLimit = 65536;

// Mount points strictly below root, from the mount table.
std::vector<std::string> mountPointsBelow(const std::string& root) {
    std::vector<std::string> points;
    for (MountEntry& mount : readMountTable())
        if (mount.mountPoint != root && isAtOrBelow(mount.mountPoint, root))
            points.push_back(std::move(mount.mountPoint));
    return points;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

class FanotifyEventSource final : public FSEventSource {
public:
    ~FanotifyEventSource() override { stop(); }

    bool start(const std::vector<std::string>& roots, Sink sink) override {
        if (fd_ >= 0) return true;
        fd_ = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE,
                            O_RDONLY | O_LARGEFILE);
        if (fd_ < 0) return false;
        roots_ = roots;
        for (const std::string& root : roots_) {
            if (!markFileSystem(root, /*pinned=*/true)) return fail();
            // Below "/" every local disk belongs to the index; below any other root only its own device does.
            if (root != "/") continue;
            std::vector<int32_t> local = localDiskDevices();
            for (const std::string& point : mountPointsBelow(root)) {
                struct stat info;
                if (stat(point.c_str(), &info) != 0) continue;
                int32_t device = vorn_device_id(major(info.st_dev), minor(info.st_dev));
                if (std::find(local.begin(), local.end(), device) == local.end()) continue;
                if (!markFileSystem(point, /*pinned=*/false)) return fail();
            }
        }
        sink_ = std::move(sink);
        if (!reader_.start(fd_, [this](const char* bytes, size_t length) { deliver(bytes, length); })) return fail();
        return true;
    }

    void stop() override {
        reader_.stop();
        closeAll();
    }

    FSEventSourceKind kind() const override { return FSEventSourceKind::fanotify; }
    std::string description() const override { return "fanotify"; }

    // The reader pauses while the mark is added; what happens meanwhile waits in the kernel's queue.
    bool addVolume(const std::string& mountPoint) override {
        if (fd_ < 0) return false;
        reader_.stop();
        struct stat info;
        // A file system mounted again may come back with the device number it had: its old record names
        // a super block that is gone.
        if (stat(mountPoint.c_str(), &info) == 0)
            std::erase_if(volumes_,
                          [&](const Volume& volume) { return volume.device == info.st_dev && volume.mountFd < 0; });
        // Folder handles are the file system's own, the same wherever it is mounted: paths cached while
        // it was mounted elsewhere would send its events there.
        folderPaths_.clear();
        bool marked = markFileSystem(mountPoint, /*pinned=*/false);
        if (!reader_.start(fd_, [this](const char* bytes, size_t length) { deliver(bytes, length); })) return false;
        return marked;
    }

private:
    // A root's own volume keeps a descriptor for resolving handles. Other volumes (drives mounted below a
    // root) are opened at their mount point for each lookup, so that nothing here keeps them busy: an
    // open descriptor would make every unmount fail while the index runs.
    struct Volume {
        fsid_t fsid;
        dev_t device;
        int mountFd;  // -1 when not pinned
        std::string mountPoint;
    };

    int fd_ = -1;
    EventReaderThread reader_;
    std::vector<FSChange> changes_;  // the reader thread's, reused for every read
    Sink sink_;
    std::vector<std::string> roots_;
    std::vector<Volume> volumes_;
    std::unordered_map<std::string, std::string> folderPaths_;  // fsid + handle bytes -> path

    bool fail() {
        closeAll();
        return false;
    }

    void closeAll() {
        for (Volume& volume : volumes_)
            if (volume.mountFd >= 0) close(volume.mountFd);
        volumes_.clear();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        folderPaths_.clear();
    }

    bool markFileSystem(const std::string& path, bool pinned) {
        struct stat info;
        struct statfs fs;
        if (stat(path.c_str(), &info) != 0 || statfs(path.c_str(), &fs) != 0) return false;
        for (const Volume& volume : volumes_)
            if (volume.device == info.st_dev) return true;
        if (fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, eventMask, AT_FDCWD, path.c_str()) != 0)
            return false;
        int mountFd = -1;
        if (pinned) {
            mountFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (mountFd < 0) return false;
        }
        volumes_.push_back(Volume{fs.f_fsid, info.st_dev, mountFd, path});
        return true;
    }

    // A descriptor on the volume for open_by_handle_at: the pinned one, or the mount point opened now
    // when it still holds that file system; -1 otherwise. `opened` says whether the caller closes it.
    static int volumeDescriptor(const Volume& volume, bool& opened) {
        opened = false;
        if (volume.mountFd >= 0) return volume.mountFd;
        int fd = open(volume.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        struct statfs fs;
        if (fstatfs(fd, &fs) != 0 || std::memcmp(&fs.f_fsid, &volume.fsid, sizeof fs.f_fsid) != 0) {
            close(fd);
            return -1;
        }
        opened = true;
        return fd;
    }

    // On the reader thread.
    void deliver(const char* bytes, size_t length) {
        process(bytes, length, changes_);
        if (!changes_.empty()) sink_(changes_);
        changes_.clear();
    }

    bool insideRoots(const std::string& path) const {
        return std::any_of(roots_.begin(), roots_.end(),
                           [&](const std::string& root) { return isAtOrBelow(path, root); });
    }

    // The path of the folder behind a handle, or empty when the folder is gone. formerPath receives
    // what is known of a vanished folder's path.
    std::string folderPath(const char* record, std::string& formerPath) {
        const char* fsid = record + offsetof(fanotify_event_info_fid, fsid);
        file_handle header;
        std::memcpy(&header, record + offsetof(fanotify_event_info_fid, handle), sizeof header);
        const char* handleBytes = record + offsetof(fanotify_event_info_fid, handle) + sizeof header;
        std::string key(fsid, sizeof(__kernel_fsid_t));
        key.append(reinterpret_cast<const char*>(&header.handle_type), sizeof header.handle_type);
        key.append(handleBytes, header.handle_bytes);
        if (auto cached = folderPaths_.find(key); cached != folderPaths_.end()) return cached->second;

        const Volume* volume = nullptr;
        for (const Volume& candidate : volumes_)
            if (std::memcmp(&candidate.fsid, fsid, sizeof candidate.fsid) == 0) volume = &candidate;
        if (!volume || header.handle_bytes > MAX_HANDLE_SZ) return {};
        alignas(file_handle) char handleBuffer[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(handleBuffer);
        *handle = header;
        std::memcpy(handle->f_handle, handleBytes, header.handle_bytes);
        bool opened = false;
        int mountFd = volumeDescriptor(*volume, opened);
        if (mountFd < 0) return {};
        int folderFd = open_by_handle_at(mountFd, handle, O_PATH | O_CLOEXEC);
        if (opened) close(mountFd);
        if (folderFd < 0) return {};
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folderFd);
        char target[PATH_MAX];
        ssize_t length = readlink(link, target, sizeof target);
        close(folderFd);
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof target)) return {};
        std::string path(target, static_cast<size_t>(length));
        constexpr std::string_view deleted = " (deleted)";
        if (path.ends_with(deleted)) {
            formerPath = path.substr(0, path.size() - deleted.size());
            return {};
        }
        if (path.empty() || path[0] != '/') return {};
        if (folderPaths_.size() >= folderCacheLimit) folderPaths_.clear();
        folderPaths_.emplace(std::move(key), path);
        return path;
    }

    // Records are packed by length, not aligned: every field is copied out before use.
    void process(const char* buffer, size_t length, std::vector<FSChange>& changes) {
        for (size_t offset = 0; offset + sizeof(fanotify_event_metadata) <= length;) {
            fanotify_event_metadata event;
            std::memcpy(&event, buffer + offset, sizeof event);
            if (event.vers != FANOTIFY_METADATA_VERSION || event.event_len < sizeof event ||
                offset + event.event_len > length)
                return;
            const char* begin = buffer + offset;
            offset += event.event_len;
            if (event.fd >= 0) close(event.fd);
            uint64_t mask = event.mask;
            if (mask & FAN_Q_OVERFLOW) {
                for (const std::string& root : roots_) changes.push_back(FSChange{root, FSEventFlag::kernelDropped, 0});
                continue;
            }
            const char* record = begin + event.metadata_len;
            const char* end = begin + event.event_len;
            while (record + sizeof(fanotify_event_info_header) <= end) {
                fanotify_event_info_header header;
                std::memcpy(&header, record, sizeof header);
                if (header.len == 0 || record + header.len > end) break;
                if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_DFID)
                    report(mask, record, header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME, changes);
                record += header.len;
            }
            // Cached folder paths go stale when any folder is moved or removed.
            if ((mask & FAN_ONDIR) && (mask & (FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO))) folderPaths_.clear();
        }
    }

    void report(uint64_t mask, const char* record, bool hasName, std::vector<FSChange>& changes) {
        std::string formerPath;
        std::string folder = folderPath(record, formerPath);
        if (folder.empty()) {
            // The folder vanished before its event was read: its own removal is reported through its
            // parent, and the parent is read again in case more happened there.
            if (!formerPath.empty() && insideRoots(parentOf(formerPath)))
                changes.push_back(
                    FSChange{parentOf(formerPath), FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir, 0});
            return;
        }
        std::string path = std::move(folder);
        if (hasName) {
            file_handle header;
            std::memcpy(&header, record + offsetof(fanotify_event_info_fid, handle), sizeof header);
            const char* name = record + offsetof(fanotify_event_info_fid, handle) + sizeof header + header.handle_bytes;
            if (std::strcmp(name, ".") != 0 && name[0] != '\0') {
                if (path.back() != '/') path += '/';
                path += name;
            }
        }
        if (!insideRoots(path)) return;

        bool isFolder = mask & FAN_ONDIR;
        uint32_t flags = isFolder ? FSEventFlag::itemIsDir : FSEventFlag::itemIsFile;
        if (mask & FAN_CREATE) flags |= FSEventFlag::itemCreated;
        if (mask & FAN_DELETE) flags |= FSEventFlag::itemRemoved;
        if (mask & (FAN_MOVED_FROM | FAN_MOVED_TO)) flags |= FSEventFlag::itemRenamed;
        if (mask & FAN_MODIFY) flags |= FSEventFlag::itemModified;
        if (mask & FAN_ATTRIB) flags |= FSEventFlag::itemInodeMetaMod;
        // A folder may arrive replacing an empty one of the same name, which the index would take as an
        // update; asking for a full read keeps its contents right.
        if (isFolder && (mask & FAN_MOVED_TO)) flags |= FSEventFlag::mustScanSubDirs;
        if (!isFolder && (mask & (FAN_CREATE | FAN_MOVED_TO))) {
            struct stat entry;
            if (lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
                flags = (flags & ~FSEventFlag::itemIsFile) | FSEventFlag::itemIsSymlink;
        }
        changes.push_back(FSChange{std::move(path), flags, 0});
    }
};

}  // namespace

std::unique_ptr<FSEventSource> makeFSEventSource(FSEventSourceKind kind) {
    if (kind == FSEventSourceKind::inotify) return makeInotifyEventSource();
    return std::make_unique<FanotifyEventSource>();
}

}  // namespace nuvra
