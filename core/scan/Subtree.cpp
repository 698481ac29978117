/*
 * Reads a folder and everything below it into parallel arrays, one slot per entry, with the names
 * packed end to end in a single block. A read checks the folder's identity by path, opens it,
 * checks the identity again on the descriptor, appends it as entry 0 and then descends depth
 * first. Each folder is listed completely before its first child folder is entered, so the
 * children of one folder occupy one unbroken run of positions. All levels of the descent share one
 * path string, one directory walker and the growing tree.
 */
#include "scan/Subtree.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/vorn_dir.h"
#include "index/Classifier.h"
#include "index/ColumnBlock.h"
#include "scan/DirectoryWalker.h"

namespace nuvra {

namespace {

constexpr uint32_t kDataless = 0x40000000;

// Identity of the entry at an absolute path of any length, not following a final link.
int identityAtPath(const std::string& path, int32_t* dev, uint64_t* fileid, uint32_t* type) {
    if (!DirectoryWalker::needsParentDescriptor(path.size()))
        return vorn_path_identity(path.c_str(), dev, fileid, type);
    // A path too long for one call is split at its last slash: the parent is opened and only the
    // final component is looked up relative to it. A path with no slash, or only a leading one,
    // can't be split this way and fails.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    const int parent = DirectoryWalker::openPath(path.substr(0, slash));
    if (parent < 0) return -1;
    const int result = vorn_path_identity_at(parent, path.c_str() + slash + 1, dev, fileid, type);
    ::close(parent);
    return result;
}

}  // namespace

Subtree::Subtree()
    : parent_(allocateBlock<uint32_t>(capacity_)),
      nameOff_(allocateBlock<uint32_t>(capacity_ + 1)),
      type_(allocateBlock<uint32_t>(capacity_)),
      bsdFlags_(allocateBlock<uint32_t>(capacity_)),
      fileid_(allocateBlock<uint64_t>(capacity_)),
      dev_(allocateBlock<int32_t>(capacity_)),
      size_(allocateBlock<uint64_t>(capacity_)),
      mtime_(allocateBlock<int64_t>(capacity_)),
      names_(allocateBlock<char>(namesCapacity_)) {
    // Entry i's name spans nameOff_[i] to nameOff_[i + 1], so the first offset has to exist before
    // anything is appended.
    nameOff_[0] = 0;
}

Subtree::~Subtree() {
    for (void* block : {static_cast<void*>(parent_), static_cast<void*>(nameOff_), static_cast<void*>(type_),
                        static_cast<void*>(bsdFlags_), static_cast<void*>(fileid_), static_cast<void*>(dev_),
                        static_cast<void*>(size_), static_cast<void*>(mtime_), static_cast<void*>(names_)})
        freeBlock(block);
}

// Expects count_ == capacity_, as append() ensures: 256 entries grow to 384. The bound keeps every
// position within the uint32_t used for parents.
void Subtree::grow() {
    capacity_ = count_ + count_ / 2;
    if (capacity_ >= int64_t{0xFFFFFFFF}) fatal("subtree exceeds 32-bit positions");
    parent_ = growBlock(parent_, capacity_);
    nameOff_ = growBlock(nameOff_, capacity_ + 1);
    type_ = growBlock(type_, capacity_);
    bsdFlags_ = growBlock(bsdFlags_, capacity_);
    fileid_ = growBlock(fileid_, capacity_);
    dev_ = growBlock(dev_, capacity_);
    size_ = growBlock(size_, capacity_);
    mtime_ = growBlock(mtime_, capacity_);
}

void Subtree::append(uint32_t parent, std::string_view name, const EntryAttrs& attrs, uint64_t fileid, int32_t dev) {
    if (count_ == capacity_) grow();
    int64_t needed = namesLen_ + static_cast<int64_t>(name.size());
    if (needed > namesCapacity_) {
        // Growth is by half, or to the exact need if that is larger: with 4000 of 4096 bytes used,
        // a 200-byte name needs 4200 and the block becomes 6144.
        namesCapacity_ = std::max(needed, namesCapacity_ + namesCapacity_ / 2);
        if (namesCapacity_ > int64_t{0xFFFFFFFF}) fatal("subtree names exceed 4 GiB");
        names_ = growBlock(names_, namesCapacity_);
    }
    std::copy(name.begin(), name.end(), names_ + namesLen_);
    namesLen_ = needed;
    int64_t i = count_++;
    parent_[i] = parent;
    // Only the end offset is written, since the start is the previous entry's end: "ab" then "cde"
    // gives offsets 0, 2, 5.
    nameOff_[i + 1] = static_cast<uint32_t>(namesLen_);
    type_[i] = attrs.type;
    bsdFlags_[i] = attrs.bsdFlags;
    fileid_[i] = fileid;
    dev_[i] = dev;
    size_[i] = attrs.size;
    mtime_[i] = attrs.mtime;
}

struct SubtreeReader::Work {
    Subtree& tree;
    std::string path;  // grows and shrinks in place as the read descends
    DirectoryWalker walker;
};

bool SubtreeReader::deviceAllowed(int32_t dev) const {
    // An empty device list admits nothing, so read() then returns null.
    return std::find(devices.begin(), devices.end(), dev) != devices.end();
}

std::unique_ptr<Subtree> SubtreeReader::read(std::string_view pathView) const {
    std::string path(pathView);
    int32_t dev = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    if (identityAtPath(path, &dev, &fileid, &type) != 0 || type != 1) return nullptr;
    if (!deviceAllowed(dev) || (allowed && !allowed(path, /*isDirectory=*/true))) return nullptr;
    if (onSubtreeDirectoryOpen) onSubtreeDirectoryOpen(path);

    int fd = DirectoryWalker::openPath(path);
    if (fd < 0) return nullptr;
    int32_t openedDev = 0;
    uint64_t openedId = 0;
    uint32_t openedType = 0;
    struct stat opened;
    // The path could have come to name something else between the first lookup and the open, so
    // the descriptor itself must show the same file id and device.
    if (vorn_fd_identity(fd, &openedDev, &openedId, &openedType) != 0 || ::fstat(fd, &opened) != 0 ||
        openedType != 1 || openedId != fileid || openedDev != dev) {
        ::close(fd);
        return nullptr;
    }

    auto tree = std::make_unique<Subtree>();
    std::string_view name;
    // The configured root is stored with an empty name; any other folder gets its last path
    // component.
    if (!config || path != config->rootPath()) {
        size_t slash = path.rfind('/');
        name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    }
    // Entry 0 is its own parent, and its file id, device and flags are stored as 0. The append
    // copies the name, which is a view into path, so it must come before path is moved into Work.
    tree->append(0, name,
                 EntryAttrs{.type = 1, .bsdFlags = 0, .size = static_cast<uint64_t>(std::max<off_t>(opened.st_size, 0)),
                            .mtime = opened.st_mtim.tv_sec},
                 0, 0);
    Work work{.tree = *tree, .path = std::move(path), .walker = DirectoryWalker(&devices)};
    descend(work, 0, fd);
    tree->addUnreadable(work.walker.unreadableCount());
    return tree;
}

// Takes ownership of fd and closes it on every route out. On return work.path has the length it
// had on entry, which the caller's loop relies on.
void SubtreeReader::descend(Work& work, uint32_t entry, int fd) const {
    Subtree& tree = work.tree;
    std::string& path = work.path;
    const size_t pathLength = path.size();
    auto extendPath = [&](std::string_view name) {
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(name);
    };

    std::string_view lastComponent = std::string_view(path).substr(path.rfind('/') + 1);
    // A skipped folder keeps its own entry but gets no children. The package test also applies to
    // entry 0, whereas the flag test can't, its flags being stored as 0.
    bool skip = (tree.bsdFlags(entry) & kDataless) ||
                (config && !config->indexPackageContents && Classifier::isPackageExtension(lastComponent));
    if (skip) {
        ::close(fd);
        return;
    }
    bool restrictChildren = config && config->restrictsChildren(path);

    DirectoryWalker& walker = work.walker;
    const int64_t firstChild = tree.count();
    for (;;) {
        int32_t n = walker.readBatch(fd);
        // Zero and negative results both end the listing, and entries already appended stay in the
        // tree.
        if (n <= 0) break;
        for (int32_t k = 0; k < n; ++k) {
            const vorn_dir_entry& r = walker.record(k);
            if (!walker.usable(r) || !walker.deviceAllowed(r.dev)) continue;
            std::string_view name(r.name, r.nameLen);
            bool isDirectory = r.type == 1;
            // Files are put to the allowed callback only in a folder that restricts its children;
            // folders are always put to it.
            if (isDirectory || restrictChildren) {
                extendPath(name);
                bool ok = !allowed || allowed(path, isDirectory);
                path.resize(pathLength);
                if (!ok) continue;
            }
            tree.append(entry, name, EntryAttrs{.type = r.type, .bsdFlags = r.bsdFlags, .size = r.size, .mtime = r.mtime},
                        r.fileid, r.dev);
        }
    }
    const int64_t endChild = tree.count();
    // The listing is complete: children open by path, so a deep read holds one descriptor, not one
    // per level. Only where a child's path may be too long to open by itself is this folder kept
    // open for them.
    const bool keepOpen = DirectoryWalker::needsParentDescriptor(pathLength + 1 + NAME_MAX);
    if (!keepOpen) {
        ::close(fd);
        fd = -1;
    }

    // Recursion appends deeper entries past endChild, so the bound is fixed beforehand. Names are
    // fetched anew by index because an append may move the names block.
    for (int64_t i = firstChild; i < endChild; ++i) {
        if (tree.type(i) != 1) continue;
        // A folder refused here remains in the tree as an entry without children.
        if (entry == 0 && enterChild && !enterChild(tree.name(i))) continue;
        extendPath(tree.name(i));
        if (onSubtreeDirectoryOpen) onSubtreeDirectoryOpen(path);
        // Passes the file id and device recorded during the listing along with the path. When no
        // descriptor comes back, the folder's entry stays and the loop moves on to its next
        // sibling.
        int child = walker.openChild(fd, path, tree.name(i), tree.fileid(i), tree.dev(i));
        if (child >= 0) descend(work, static_cast<uint32_t>(i), child);
        path.resize(pathLength);
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace nuvra
