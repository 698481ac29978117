#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/vorn_dir.h"
#include "EventReaderThread.h"
#include "live/FSWatcher.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

namespace {

constexpr uint32_t folderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string joinPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

uint32_t nonFolderKind(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return FSEventFlag::itemIsSymlink;
    return FSEventFlag::itemIsFile;
}

// One watch per folder, with a map from watch descriptor to the folder's current path. After start()
// the reader thread and the callers of watchFolder() share the maps and the descriptor under mutex_.
class InotifyEventSource final : public FSEventSource {
public:
    ~InotifyEventSource() override { stop(); }

    bool start(const std::vector<std::string>& roots, Sink sink) override {
        if (fd_ >= 0) return true;
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) return false;
        roots_ = roots;
        for (const std::string& root : roots_) {
            struct stat info;
            if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail();
            devices_.insert(vorn_device_id(major(info.st_dev), minor(info.st_dev)));
            // The whole machine spans every local disk; any other root stays on its own device, as the
            // scanner does.
            if (root == "/")
                for (int32_t device : localDiskDevices()) devices_.insert(device);
        }
        for (const std::string& root : roots_) {
            if (foldersFromCaller_) {
                if (int wd = inotify_add_watch(fd_, root.c_str(), folderMask); wd >= 0) remember(wd, root);
            } else {
                bool hadEntries = false;
                if (armTree(root, hadEntries) == ENOSPC) return fail();
            }
            if (wdOf_.find(root) == wdOf_.end()) return fail();
        }
        sink_ = std::move(sink);
        if (!reader_.start(fd_, [this](const char* bytes, size_t length) { deliver(bytes, length); })) return fail();
        return true;
    }

    void stop() override {
        reader_.stop();
        closeAll();
    }

    FSEventSourceKind kind() const override { return FSEventSourceKind::inotify; }
    bool watchesEachFolder() const override { return true; }
    void takeFoldersFromCaller() override { foldersFromCaller_ = true; }

    // The caller lists folder after this returns, so its entries are found by the listing or reported
    // by the watch, as in armTree. The caller reads only the devices the index covers.
    void watchFolder(const std::string& folder) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        int wd = inotify_add_watch(fd_, folder.c_str(), folderMask);
        if (wd >= 0) {
            remember(wd, folder);
            return;
        }
        if (errno != ENOSPC) return;
        // Only the topmost refused folder is reported: it stands for its subtree, which the index reads
        // again as a whole. Reported under the lock, so that nothing reaches the sink after stop().
        size_t slash = folder.rfind('/');
        if (slash == std::string::npos || !wdOf_.contains(slash == 0 ? std::string("/") : folder.substr(0, slash)))
            return;
        std::vector<FSChange> refused{
            FSChange{folder, FSEventFlag::notWatched | FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir, 0}};
        sink_(refused);
    }

    // The reader pauses while the drive's folders are armed, so the maps keep one user at a time; what
    // happens meanwhile waits in the kernel's queue.
    // The reader waits on the lock meanwhile, so what it reads next already finds the drive's watches.
    bool addVolume(const std::string& mountPoint) override {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return false;
        struct stat info;
        if (stat(mountPoint.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        devices_.insert(vorn_device_id(major(info.st_dev), minor(info.st_dev)));
        bool hadEntries = false;
        return armTree(mountPoint, hadEntries) != ENOSPC;
    }

    std::string description() const override {
        return "inotify (" + std::to_string(watchCount_.load(std::memory_order_relaxed)) + " watches)";
    }

private:
    std::mutex mutex_;
    bool foldersFromCaller_ = false;
    int fd_ = -1;
    EventReaderThread reader_;
    std::vector<FSChange> changes_;  // the reader thread's, reused for every read
    Sink sink_;
    std::vector<std::string> roots_;
    std::unordered_set<int32_t> devices_;
    std::unordered_map<int, std::string> pathOf_;
    std::map<std::string, int> wdOf_;  // ordered, so a folder's subtree is one range
    std::atomic<size_t> watchCount_{0};

    bool fail() {
        closeAll();
        return false;
    }

    void closeAll() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        pathOf_.clear();
        wdOf_.clear();
        devices_.clear();
        watchCount_ = 0;
    }

    void remember(int wd, const std::string& path) {
        if (auto old = pathOf_.find(wd); old != pathOf_.end() && old->second != path) {
            if (auto back = wdOf_.find(old->second); back != wdOf_.end() && back->second == wd) wdOf_.erase(back);
        }
        pathOf_[wd] = path;
        wdOf_[path] = wd;
        watchCount_.store(pathOf_.size(), std::memory_order_relaxed);
    }

    void forget(int wd) {
        auto it = pathOf_.find(wd);
        if (it == pathOf_.end()) return;
        if (auto back = wdOf_.find(it->second); back != wdOf_.end() && back->second == wd) wdOf_.erase(back);
        pathOf_.erase(it);
        watchCount_.store(pathOf_.size(), std::memory_order_relaxed);
    }

    // Keys of wdOf_ equal to folder or below it.
    template <typename Visit>
    void forEachUnder(const std::string& folder, Visit visit) {
        std::vector<std::pair<std::string, int>> found;
        if (auto it = wdOf_.find(folder); it != wdOf_.end()) found.emplace_back(*it);
        std::string prefix = joinPath(folder, "");
        for (auto it = wdOf_.lower_bound(prefix); it != wdOf_.end() && it->first.starts_with(prefix); ++it)
            found.emplace_back(*it);
        for (auto& [path, wd] : found) visit(path, wd);
    }

    // Watches folder and every folder below it on an allowed device. Each folder is watched before it
    // is listed, so an entry is either found by the listing or reported by the watch. hadEntries tells
    // whether the folder already held anything: entries created before their folder was watched have
    // not been reported. Returns ENOSPC when the watch limit stopped it, otherwise 0; then `unarmed`,
    // when given, receives the folders left unwatched, each standing for its whole subtree.
    int armTree(const std::string& folder, bool& hadEntries, std::vector<std::string>* unarmed = nullptr) {
        std::vector<std::string> stack{folder};
        bool top = true;
        while (!stack.empty()) {
            std::string path = std::move(stack.back());
            stack.pop_back();
            int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dirFd < 0) continue;
            struct stat info;
            if (fstat(dirFd, &info) != 0 ||
                !devices_.contains(vorn_device_id(major(info.st_dev), minor(info.st_dev)))) {
                close(dirFd);
                continue;
            }
            int wd = inotify_add_watch(fd_, path.c_str(), folderMask);
            if (wd < 0) {
                int error = errno;
                close(dirFd);
                if (error == ENOSPC) {
                    if (unarmed) {
                        unarmed->push_back(std::move(path));
                        for (std::string& rest : stack) unarmed->push_back(std::move(rest));
                    }
                    return ENOSPC;
                }
                continue;
            }
            remember(wd, path);
            DIR* dir = fdopendir(dirFd);
            if (!dir) {
                close(dirFd);
                continue;
            }
            while (struct dirent* entry = readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (top) hadEntries = true;
                bool isFolder = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat child;
                    isFolder =
                        fstatat(dirfd(dir), entry->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode);
                }
                if (isFolder) stack.push_back(joinPath(path, name));
            }
            closedir(dir);
            top = false;
        }
        return 0;
    }

    // A new folder (created or moved in) is watched with everything below it. When it was not empty,
    // what it held arrived unseen, so it is reported for a full read. Folders the watch limit left
    // unwatched are reported as such, for the index to read them again from time to time.
    uint32_t armNewFolder(const std::string& path, std::vector<std::string>& unwatched) {
        bool hadEntries = false;
        armTree(path, hadEntries, &unwatched);
        return hadEntries ? FSEventFlag::mustScanSubDirs : 0;
    }

    void renameWatches(const std::string& from, const std::string& to) {
        forEachUnder(from, [&](const std::string& path, int wd) { remember(wd, to + path.substr(from.size())); });
    }

    void dropWatches(const std::string& folder) {
        forEachUnder(folder, [&](const std::string&, int wd) {
            inotify_rm_watch(fd_, wd);
            forget(wd);
        });
    }

    bool isRoot(const std::string& path) const { return std::find(roots_.begin(), roots_.end(), path) != roots_.end(); }

    // On the reader thread.
    void deliver(const char* bytes, size_t length) {
        {
            std::lock_guard lock(mutex_);
            process(bytes, length, changes_);
        }
        if (!changes_.empty()) sink_(changes_);
        changes_.clear();
    }

    void process(const char* buffer, size_t length, std::vector<FSChange>& changes) {
        std::unordered_map<uint32_t, std::string> movedFolders;  // cookie -> former path
        std::vector<std::string> unwatched;
        for (size_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + event->len;
            uint32_t mask = event->mask;

            if (mask & IN_Q_OVERFLOW) {
                for (const std::string& root : roots_) changes.push_back(FSChange{root, FSEventFlag::kernelDropped, 0});
                // Folders created meanwhile went unseen; the rescan this forces needs them watched.
                for (const std::string& root : roots_) armNewFolder(root, unwatched);
                continue;
            }
            auto found = pathOf_.find(event->wd);
            if (found == pathOf_.end()) continue;
            const std::string folder = found->second;
            if (mask & IN_IGNORED) {
                forget(event->wd);
                continue;
            }
            if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                // Other folders are reported by their parent's watch; a root's parent is not watched.
                if (isRoot(folder))
                    changes.push_back(
                        FSChange{folder,
                                 FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir |
                                     ((mask & IN_DELETE_SELF) ? FSEventFlag::itemRemoved : FSEventFlag::itemRenamed),
                                 0});
                continue;
            }
            std::string path = event->len ? joinPath(folder, event->name) : folder;
            bool isFolder = mask & IN_ISDIR;
            uint32_t flags = isFolder ? FSEventFlag::itemIsDir : FSEventFlag::itemIsFile;
            if (mask & IN_CREATE) {
                flags |= FSEventFlag::itemCreated;
                if (isFolder) {
                    flags |= armNewFolder(path, unwatched);
                } else {
                    flags = (flags & ~FSEventFlag::itemIsFile) | nonFolderKind(path) | FSEventFlag::itemCreated;
                }
            }
            if (mask & IN_DELETE) flags |= FSEventFlag::itemRemoved;
            if (mask & IN_MOVED_FROM) {
                flags |= FSEventFlag::itemRenamed;
                if (isFolder) movedFolders[event->cookie] = path;
            }
            if (mask & IN_MOVED_TO) {
                flags |= FSEventFlag::itemRenamed;
                if (isFolder) {
                    // A folder may arrive replacing an empty one of the same name, which the index
                    // would take as an update; asking for a full read keeps its contents right.
                    flags |= FSEventFlag::mustScanSubDirs;
                    auto from = movedFolders.find(event->cookie);
                    if (from != movedFolders.end() && wdOf_.contains(from->second)) {
                        renameWatches(from->second, path);
                    } else {
                        armNewFolder(path, unwatched);
                    }
                    if (from != movedFolders.end()) movedFolders.erase(from);
                } else {
                    flags = (flags & ~FSEventFlag::itemIsFile) | nonFolderKind(path);
                }
            }
            if (mask & IN_MODIFY) flags |= FSEventFlag::itemModified;
            if (mask & IN_ATTRIB) flags |= FSEventFlag::itemInodeMetaMod;
            changes.push_back(FSChange{std::move(path), flags, 0});
        }
        // Folders that left the roots: their watches would report paths that no longer exist. Should the
        // other half of a move come in a later read, it is treated as a folder moved in and rewatched.
        for (auto& [cookie, path] : movedFolders) dropWatches(path);
        for (std::string& folder : unwatched)
            changes.push_back(FSChange{std::move(folder),
                                       FSEventFlag::notWatched | FSEventFlag::mustScanSubDirs | FSEventFlag::itemIsDir, 0});
    }
};

}  // namespace

std::unique_ptr<FSEventSource> makeInotifyEventSource() { return std::make_unique<InotifyEventSource>(); }

}  // namespace nuvra
