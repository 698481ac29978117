/*
 * Scans a folder tree in parallel and gives each accepted entry an id and a place in the columns.
 * run opens the root, settles which devices may be entered and pushes the first task; each worker
 * then pops a folder, reads it without holding the lock and pushes the subfolders it found. The
 * scan ends when the stack is empty and no worker is still reading. mutex_ guards the stack, the
 * reservations, the cancel flag and the totals, while the device and name lists are fixed before
 * the workers start and are read without it.
 */
#include "scan/Scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "base/vorn_dir.h"
#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "scan/DirectoryWalker.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

namespace {

uint64_t nowSeconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Directory path without its NUL, plus "/" unless it already ends with one, plus the name.
void childPath(std::string& out, const std::string& dirPathWithNul, std::string_view name) {
    // The last byte is dropped unseen, so the path passed in must end with its NUL. "/" and "etc"
    // give "/etc", "/usr" and "lib" give "/usr/lib"; the result carries no NUL.
    out.assign(dirPathWithNul, 0, dirPathWithNul.size() - 1);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
}

}  // namespace

// One thread's state, kept across all the folders it reads so that buffers are reused. The writer
// gathers alternate names the whole time and has to be handed to keep before the worker goes away.
struct Scanner::Worker {
    explicit Worker(const std::vector<int32_t>* devices) : walker(devices) {}

    DirectoryWalker walker;
    std::vector<uint32_t> accepted;  // indexes into records, reused per batch
    // One path per accepted folder of the batch, in listing order. Only the slots filled for the
    // current batch count; later ones are left from earlier batches.
    std::vector<std::string> acceptedPaths;
    std::string scratchPath;
    ScanColumns::Writer writer;
};

Scanner::Scanner(IndexConfig config, int64_t threads)
    : config_(std::move(config)), threads_(threads < 1 ? 1 : threads) {
    homeBytes_ = config_.home();
    rootPathLength_ = static_cast<int64_t>(config_.rootPath().size());
    // Dependency folders are kept out by joining the excluded names. The list is consulted for
    // folders only, so a plain file with such a name is still indexed.
    excludedNameBytes_.assign(config_.excludedNames().begin(), config_.excludedNames().end());
    if (!config_.indexDependencyDirs)
        for (std::string_view name : IndexConfig::dependencyNames()) excludedNameBytes_.emplace_back(name);
}

// Counts ids as they are reserved, so it may run slightly ahead of the entries written. It falls
// back to 1 once run has moved the columns out.
int64_t Scanner::scannedCount() const {
    std::lock_guard lock(mutex_);
    return columns_.count();
}

// Wakes the workers waiting for a task so that they can leave; a worker in the middle of a folder
// notices at its next batch. Called before run, it makes run return nothing.
void Scanner::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    condition_.notify_all();
}

bool Scanner::isCancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Scanner::isExcludedName(std::string_view name) const {
    for (const auto& excluded : excludedNameBytes_)
        if (excluded == name) return true;
    return false;
}

bool Scanner::deviceAllowed(int32_t dev) const {
    return std::find(allowedDevices_.begin(), allowedDevices_.end(), dev) != allowedDevices_.end();
}

std::optional<ScanOutput> Scanner::run() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set even if the root then fails to open, so a failed run cannot be
        // repeated on the same scanner.
        if (runStarted_ || cancelled_) return std::nullopt;
        runStarted_ = true;
    }
    auto started = std::chrono::steady_clock::now();
    const std::string& rootPath = config_.rootPath();
    int rootFd = DirectoryWalker::openPath(rootPath);
    if (rootFd < 0) return std::nullopt;
    int32_t rootDev = 0;
    uint64_t rootFileId = 0;
    uint32_t rootType = 0;
    if (vorn_fd_identity(rootFd, &rootDev, &rootFileId, &rootType) != 0 || rootType != 1) {
        ::close(rootFd);
        return std::nullopt;
    }

    // The workers' walkers point at this vector, so it must be complete before they start and must
    // not change while they run.
    allowedDevices_ = {rootDev};
    if (rootPath == "/") {
        // The whole machine: every local disk file system mounted below "/", none of the virtual,
        // network or removable ones.
        for (int32_t dev : localDiskDevices())
            if (!deviceAllowed(dev)) allowedDevices_.push_back(dev);
    }
    // A chosen drive is another file system, and the folders on the way to it may be on yet another
    // (/run/media is on the runtime tmpfs): their devices are entered too, and the configuration keeps
    // everything else on them out.
    for (int32_t dev : driveDevices(config_))
        if (!deviceAllowed(dev)) allowedDevices_.push_back(dev);

    {
        // Checks again because cancel may have come while the devices were being looked up.
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            ::close(rootFd);
            return std::nullopt;
        }
        // "/opt/tool" gives "tool" and "/" gives an empty name. Without a slash, npos + 1 wraps to
        // 0 and the whole path is used.
        std::string_view lastComponent = std::string_view(rootPath).substr(rootPath.rfind('/') + 1);
        bool packageRoot = !config_.indexPackageContents && Classifier::isPackageExtension(lastComponent);
        // An excluded root, or a package whose contents are not wanted, pushes no task: the
        // workers leave at once and the result holds the root alone.
        if (!config_.isExcluded(rootPath, /*isDirectory=*/true) && !packageRoot) {
            DirTask root;
            root.path = rootPath;
            root.path.push_back('\0');
            root.fileid = rootFileId;
            root.dev = rootDev;
            root.id = 0;
            root.depth = IndexStore::depthOf(rootPath);
            root.inherited = VornFlag::dir;  // the root entry's own flags, as the store records them
            tasks_.push_back(std::move(root));
        }
        // When the root is itself the home folder no listing will report it, so it is set here;
        // otherwise a worker fills it in on meeting that path.
        home_ = rootPath == homeBytes_ ? 0 : noEntry;
    }

    // Everything below relies on all workers having returned, since they write into the columns
    // and hand over their alternates last.
    concurrentPerform(static_cast<size_t>(threads_), [&](size_t) { work(); });

    ::close(rootFd);
    std::lock_guard lock(mutex_);
    // Folders a cancelled scan left waiting hold their parents' descriptors.
    tasks_.clear();
    if (cancelled_) {
        // Gives the pages back now instead of when the scanner is destroyed.
        columns_ = ScanColumns();
        return std::nullopt;
    }
    ScanOutput output;
    output.columns = std::move(columns_);
    output.homeIndex = home_;
    output.unreadableCount = unreadable_;
    output.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    output.finishedAt = nowSeconds();
    return output;
}

void Scanner::work() {
    Worker worker(&allowedDevices_);
    std::vector<DirTask> newTasks;
    for (;;) {
        DirTask task;
        {
            std::unique_lock lock(mutex_);
            // An empty stack is not the end while another worker is reading, as that folder may
            // still yield subfolders. With one worker on the root, the others wait here with
            // active_ at 1 until it pushes what it found.
            while (tasks_.empty()) {
                if (cancelled_ || active_ == 0) break;
                condition_.wait(lock);
            }
            if (cancelled_ || tasks_.empty()) break;
            // Taking the newest task goes deep before wide, which tends to keep the stack short.
            task = std::move(tasks_.back());
            tasks_.pop_back();
            // Must happen under the same lock as the pop, or another worker could see an empty
            // stack with nobody active and quit too early.
            ++active_;
        }
        newTasks.clear();
        readDirectory(worker, task, newTasks);
        std::lock_guard lock(mutex_);
        // The new tasks go in before active_ drops, within one lock, so no worker can mistake the
        // moment between for the end.
        for (auto& t : newTasks) tasks_.push_back(std::move(t));
        --active_;
        // Needed even when no tasks were added: the last active worker has to wake the waiting
        // ones so that they can finish.
        condition_.notify_all();
    }
    std::lock_guard lock(mutex_);
    columns_.keep(worker.writer);
    unreadable_ += worker.walker.unreadableCount();
}

// Reads one folder in batches, each in two passes: the first picks the accepted records and adds
// up their name bytes, the second writes them under the ids reserved in between. A subfolder's
// task is made only after its own id exists, so a parent's id is lower than its children's.
void Scanner::readDirectory(Worker& worker, DirTask& task, std::vector<DirTask>& newTasks) {
    if (directoryOpenHook_) {
        // With root "/srv", the folder "/srv/a/b" is reported as "a/b" and the root itself as an
        // empty path.
        std::string_view relative(task.path.data(), task.path.size() - 1);
        relative.remove_prefix(std::min<size_t>(relative.size(), static_cast<size_t>(rootPathLength_)));
        while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
        // A lock apart from mutex_, so the hook may call cancel or scannedCount without deadlock.
        std::lock_guard lock(directoryOpenHookLock_);
        directoryOpenHook_(relative);
    }

    DirectoryWalker& walker = worker.walker;
    int fd = walker.openChild(task.parent ? task.parent->fd() : -1, task.path, task.name, task.fileid, task.dev);
    // The parent's descriptor is not needed once this folder is open.
    task.parent.reset();
    // The folder keeps the entry its parent's listing gave it and simply has no children.
    if (fd < 0) return;
    // This folder's descriptor, shared by the children whose paths are too long to open by themselves.
    std::shared_ptr<FolderHandle> self;

    std::string_view dirPath(task.path.data(), task.path.size() - 1);
    // Asked once per folder: when it is false, files skip building a path and testing it.
    // Subfolders are tested either way.
    bool restrictChildren = config_.restrictsChildren(dirPath);
    bool isHome = dirPath == homeBytes_;
    uint8_t childInherited =
        Classifier::inheritedForChildren(task.inherited, task.name, task.depth, task.grandparentName, isHome);
    // Stays at 255 for deeper levels instead of wrapping round to 0.
    uint8_t childDepth = task.depth == 255 ? 255 : static_cast<uint8_t>(task.depth + 1);

    for (;;) {
        int32_t n = walker.readBatch(fd);
        if (n <= 0 || isCancelled()) break;

        // Filter the batch into accepted records, in listing order.
        worker.accepted.clear();
        size_t pathsUsed = 0;
        uint64_t acceptedNameBytes = 0;
        for (int32_t k = 0; k < n; ++k) {
            const vorn_dir_entry& r = walker.record(k);
            if (!walker.usable(r)) continue;
            std::string_view name(r.name, r.nameLen);
            if (r.type == 1) {
                // The name and device tests come first because they need no path to be built.
                if (isExcludedName(name) || !walker.deviceAllowed(r.dev)) continue;
                childPath(worker.scratchPath, task.path, name);
                if (config_.isExcluded(worker.scratchPath, /*isDirectory=*/true)) continue;
                if (pathsUsed == worker.acceptedPaths.size()) worker.acceptedPaths.emplace_back();
                // Swapping hands the slot's old buffer back to scratchPath for reuse; childPath
                // overwrites whatever it holds.
                worker.acceptedPaths[pathsUsed].swap(worker.scratchPath);
                worker.acceptedPaths[pathsUsed].push_back('\0');
                ++pathsUsed;
            } else if (restrictChildren) {
                childPath(worker.scratchPath, task.path, name);
                if (config_.isExcluded(worker.scratchPath, /*isDirectory=*/false)) continue;
            }
            worker.accepted.push_back(static_cast<uint32_t>(k));
            // Must match what the second pass adds to nameAt, or names would run into the next
            // reservation.
            acceptedNameBytes += r.nameLen;
        }
        if (worker.accepted.empty()) continue;

        // The batch's ids and the room for its names together, so that names lie in id order.
        ScanColumns::Reservation reserved;
        {
            // Only the reservation needs the lock. For names of 3, 5 and 2 bytes with the next id
            // 10 and the next byte 40, the entries get ids 10, 11 and 12 at bytes 40, 43 and 48,
            // and the next batch starts at id 13, byte 50.
            std::lock_guard lock(mutex_);
            reserved = columns_.reserve(static_cast<uint32_t>(worker.accepted.size()), acceptedNameBytes);
        }

        size_t pathIndex = 0;
        uint64_t nameAt = reserved.firstNameByte;
        for (size_t c = 0; c < worker.accepted.size(); ++c) {
            const vorn_dir_entry& r = walker.record(static_cast<int32_t>(worker.accepted[c]));
            std::string_view name(r.name, r.nameLen);
            uint32_t id = reserved.firstId + static_cast<uint32_t>(c);
            uint8_t flags = Classifier::flags(name, r.type, r.bsdFlags, childInherited);
            const ScanEntry entry{.parent = task.id,
                                  .sizeC = r.type == 1 ? 0 : IndexStore::encodeSize(r.size),
                                  .mtime = IndexStore::clampTime(r.mtime),
                                  .flags = flags,
                                  .depth = childDepth,
                                  .kind = Classifier::kind(name, flags)};
            worker.writer.put(columns_, id, nameAt, entry, name);
            nameAt += r.nameLen;
            if (r.type != 1) continue;

            // Advances for every accepted folder, including those skipped below, so that each
            // later folder still finds its own path.
            std::string& path = worker.acceptedPaths[pathIndex++];
            if (std::string_view(path.data(), path.size() - 1) == homeBytes_) {
                std::lock_guard lock(mutex_);
                home_ = id;
            }
            // Dataless folders (contents not on this machine) and packages, unless their contents are
            // wanted, are entries without children.
            constexpr uint32_t kDataless = 0x40000000;
            if ((r.bsdFlags & kDataless) || ((flags & VornFlag::package) && !config_.indexPackageContents)) continue;
            DirTask child;
            child.path = std::move(path);
            child.name.assign(name);
            // The names shift down one level: for c in "/a/b/c", read from b, parentName is "b"
            // and grandparentName is "a".
            child.parentName = task.name;
            child.grandparentName = task.parentName;
            child.fileid = r.fileid;
            child.dev = r.dev;
            child.id = id;
            child.depth = childDepth;
            child.inherited = flags;
            if (DirectoryWalker::needsParentDescriptor(child.path.size())) {
                // Made for the first child that needs it and shared by the rest; from here on the
                // handle holds the descriptor, which has to outlive this call.
                if (!self) self = std::make_shared<FolderHandle>(fd);
                child.parent = self;
            }
            newTasks.push_back(std::move(child));
        }
    }
    // Closed here only if no handle took it, as waiting children would otherwise be left with a
    // dead descriptor.
    if (!self) ::close(fd);
}

}  // namespace nuvra
