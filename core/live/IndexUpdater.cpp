#include "live/IndexUpdater.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/vorn_dir.h"
#include "index/Classifier.h"
#include "index/IndexStore.h"
#include "scan/VolumeInfo.h"

namespace nuvra {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

constexpr uint32_t kMustScanSubDirs = 0x01;
constexpr uint8_t kInScope = 1;
constexpr uint8_t kSeen = 2;
// A folder whose own listing was compared: its children are in scope, their descendants are not.
constexpr uint8_t kListed = 4;
constexpr uint8_t kShallow = 8;
// The bits an entry keeps for itself when its inherited bits are recomputed.
constexpr uint8_t kOwnBits =
    VornFlag::dir | VornFlag::symlink | VornFlag::hidden | VornFlag::deleted | VornFlag::package;

}  // namespace

struct IndexUpdater::DiskChange {
    std::string bytes;
    uint32_t flags = 0;
    std::optional<EntryAttrs> attrs;
    size_t nameStart = 0;
};

struct IndexUpdater::ScanRequest {
    size_t change;
    size_t end;
    bool reconcile;
};

struct IndexUpdater::ReadResult {
    std::string root;
    bool isRoot;
    size_t parentEnd;
    bool reconcile;
    std::unique_ptr<Subtree> tree;
    bool shallow = false;
};

// One `apply`, step by step: probe the changed paths, apply them directly, plan and read the folders
// whose contents may have changed, merge what was read, and finish (reconcile, sweep, inherited flags).
// Disk access happens only in probing and reading, which take no lock.
class IndexUpdater::Pass {
public:
    Pass(const IndexUpdater& updater, IndexStore& store)
        : updater_(updater), store_(store), root_(updater.config_.rootPath()) {}

    void probeChanges(const std::vector<FSChange>& changes);
    void applyDirectChanges();
    std::vector<std::pair<std::string, bool>> planReads() const;
    void readFolders(const std::vector<std::pair<std::string, bool>>& planned);
    void listFolders();
    void mergeReads();
    void finish();

    ApplySummary summary;

private:
    bool applyDirectChange(size_t c, bool& sweepNeeded);
    void requestNearestIndexedFolder(size_t c, std::string_view parentPath);
    void mergeChunk(const ReadResult& r, uint32_t parent, int64_t chunk, int64_t chunkEnd);
    bool removeUnseen(int64_t count);
    void passDownInheritedFlags(int64_t count);

    uint8_t inheritedFrom(uint32_t folder) const {
        const uint32_t* parent = store_.parent();
        uint32_t grandparent = parent[parent[folder]];
        std::string_view grandparentName =
            folder == 0 || parent[folder] == 0 ? std::string_view() : store_.nameBytes(grandparent);
        return Classifier::inheritedForChildren(store_.flags()[folder], store_.nameBytes(folder),
                                                store_.depth()[folder], grandparentName, folder == store_.homeIndex());
    }

    // Rewrites an entry and remembers folders whose descendants must inherit anew.
    uint32_t localUpdate(uint32_t id, std::string_view name, const EntryAttrs& attrs) {
        bool wasFolder = (store_.flags()[id] & VornFlag::dir) != 0;
        uint8_t before = wasFolder ? inheritedFrom(id) : 0;
        uint32_t result = store_.update(id, name, attrs);
        if (attrs.type == 1 && (!wasFolder || result != id || inheritedFrom(result) != before))
            recompute_.push_back(result);
        return result;
    }

    // Marks an entry deleted (never the root); returns whether a sweep is due.
    bool removeEntry(uint32_t id) { return id != 0 && store_.remove(id); }

    void mark(uint32_t id, uint8_t bit) {
        if (marks_.size() <= id) marks_.resize(std::max<size_t>(static_cast<size_t>(store_.capacity()), id + 1), 0);
        marks_[id] |= bit;
    }
    void coverMarks() {
        if (marks_.size() < static_cast<size_t>(store_.count()))
            marks_.resize(std::max<size_t>(static_cast<size_t>(store_.capacity()), static_cast<size_t>(store_.count())),
                          0);
    }

    const IndexUpdater& updater_;
    IndexStore& store_;
    const std::string& root_;
    uint64_t latestEventId_ = 0;
    std::vector<DiskChange> disk_;
    std::vector<ScanRequest> requests_;
    std::vector<size_t> lists_;  // changes whose folder's own entries are compared with the index
    std::vector<ReadResult> reads_;
    std::vector<uint32_t> positions_;  // the store id of each entry of the subtree being merged
    std::vector<uint32_t> reconcileRoots_;
    uint32_t deletedBeforeMerge_ = 0;
    std::vector<uint32_t> recompute_;
    std::vector<uint8_t> marks_;
};

IndexUpdater::IndexUpdater(IndexConfig config) : config_(std::move(config)) { findDevices(); }

void IndexUpdater::refreshDrives(const std::vector<std::string>& includedDrives) {
    config_.setIncludedDrives(includedDrives);
    findDevices();
}

void IndexUpdater::findDevices() {
    devices_.clear();
    int32_t dev = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    if (vorn_path_identity(config_.rootPath().c_str(), &dev, &fileid, &type) == 0) devices_.push_back(dev);
    if (config_.rootPath() == "/") {
        for (int32_t local : localDiskDevices())
            if (std::find(devices_.begin(), devices_.end(), local) == devices_.end()) devices_.push_back(local);
    }
    for (int32_t drive : driveDevices(config_))
        if (std::find(devices_.begin(), devices_.end(), drive) == devices_.end()) devices_.push_back(drive);
}

bool IndexUpdater::allowed(std::string_view path, bool isDirectory) const {
    return isAtOrBelow(path, config_.rootPath()) && !config_.isExcluded(path, isDirectory);
}

std::optional<EntryAttrs> IndexUpdater::attrs(const std::string& path) const {
    vorn_dir_entry record;
    if (vorn_lstat(path.c_str(), &record) != 0) return std::nullopt;
    if (std::find(devices_.begin(), devices_.end(), record.dev) == devices_.end()) return std::nullopt;
    return EntryAttrs{.type = record.type, .bsdFlags = record.bsdFlags, .size = record.size, .mtime = record.mtime};
}

ApplySummary IndexUpdater::apply(const std::vector<FSChange>& changes, IndexStore& store,
                                 const std::function<void(double)>& mutationTime) {
    const auto started = Clock::now();
    Pass pass(*this, store);
    pass.probeChanges(changes);
    pass.applyDirectChanges();
    const std::vector<std::pair<std::string, bool>> planned = pass.planReads();
    if (beforeReadingFolders) beforeReadingFolders();
    pass.readFolders(planned);
    pass.listFolders();
    pass.mergeReads();
    pass.finish();
    if (mutationTime) mutationTime(pass.summary.mutationMs);
    pass.summary.elapsedMs = millisecondsBetween(started, Clock::now());
    return pass.summary;
}

// Coalesces the batch by path (a changed entry's folder joins it) and probes each path on disk.
void IndexUpdater::Pass::probeChanges(const std::vector<FSChange>& changes) {
    std::map<std::string, uint32_t> byPath;  // byte order: every folder before what lies inside it
    for (const FSChange& change : changes) {
        latestEventId_ = std::max(latestEventId_, change.eventId);
        std::string path = change.path;
        // Names are kept as the file system spells them, so event paths are not recomposed either.
        while (path.size() >= 2 && path.back() == '/') path.pop_back();
        if (!updater_.allowed(path, /*isDirectory=*/true)) {
            if (!updater_.allowed(path, /*isDirectory=*/false)) continue;
            auto probed = updater_.attrs(path);
            if (probed && probed->type == 1) continue;
        }
        byPath[path] |= change.flags;
    }
    std::vector<std::string> parents;
    for (const auto& [path, flags] : byPath) {
        if (path == root_) continue;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (updater_.allowed(parent, /*isDirectory=*/true)) parents.push_back(std::move(parent));
    }
    for (std::string& parent : parents) byPath.try_emplace(std::move(parent), 0);

    disk_.reserve(byPath.size());
    char actual[1024];
    for (const auto& [path, flags] : byPath) {
        DiskChange change{
            .bytes = path, .flags = flags, .attrs = updater_.attrs(path), .nameStart = path.rfind('/') + 1};
        if (change.attrs && path != root_) {
            int32_t length = vorn_actual_name(path.c_str(), actual, sizeof actual);
            if (length >= 1)
                change.bytes.replace(change.nameStart, std::string::npos, actual, static_cast<size_t>(length));
        }
        disk_.push_back(std::move(change));
    }
}

// The probed changes in order, in chunks of at most `mergeChunkEntries` changes, each under its own
// write lock. Splitting changes no outcome: every lookup starts from a live folder reached from the
// root, which a sweep (here per chunk instead of once) never touches.
void IndexUpdater::Pass::applyDirectChanges() {
    for (size_t first = 0; first < disk_.size(); first += static_cast<size_t>(mergeChunkEntries)) {
        const size_t last = std::min(disk_.size(), first + static_cast<size_t>(mergeChunkEntries));
        // Each change inserts at most one entry, under its own name.
        int64_t nameBytes = 0;
        for (size_t c = first; c < last; ++c)
            nameBytes += static_cast<int64_t>(disk_[c].bytes.size() - disk_[c].nameStart);
        auto room = store_.read([&] { return store_.prepareRoom(static_cast<int64_t>(last - first), nameBytes); });
        store_.write([&] {
            auto locked = Clock::now();
            if (room) store_.installRoom(*room);
            uint32_t deletedBefore = store_.deletedCount();
            bool sweepNeeded = false;
            bool changed = false;
            for (size_t c = first; c < last; ++c) changed = applyDirectChange(c, sweepNeeded) || changed;
            if (sweepNeeded) store_.sweep();
            if (sweepNeeded || changed) store_.setVersion(store_.version() + 1);
            summary.removed += static_cast<int64_t>(store_.deletedCount() - deletedBefore);
            summary.mutationMs += millisecondsBetween(locked, Clock::now());
        });
    }
}

// Removes, rewrites or inserts the entry of one probed path, and asks for the folders to read; returns
// whether the store changed.
bool IndexUpdater::Pass::applyDirectChange(size_t c, bool& sweepNeeded) {
    const DiskChange& change = disk_[c];
    const std::string& bytes = change.bytes;
    if (!change.attrs) {
        auto id = store_.resolve(bytes);
        if (!id || *id == 0) return false;
        if ((store_.flags()[*id] & VornFlag::dir) != 0) sweepNeeded = true;
        removeEntry(*id);
        return true;
    }
    const EntryAttrs& attrs = *change.attrs;
    bool isFolder = attrs.type == 1;
    bool mustScan = (change.flags & kMustScanSubDirs) != 0;
    bool list = isFolder && !mustScan && (change.flags & FSEventFlag::listFolder) != 0;
    if (bytes == root_) {
        if (isFolder && mustScan) requests_.push_back({c, bytes.size(), true});
        if (list) lists_.push_back(c);
        return false;
    }
    std::string_view parentPath(bytes.data(), change.nameStart == 1 ? 1 : change.nameStart - 1);
    std::string_view name = std::string_view(bytes).substr(change.nameStart);
    auto parent = store_.resolve(parentPath);
    if (!parent || !(store_.flags()[*parent] & VornFlag::dir)) {
        requestNearestIndexedFolder(c, parentPath);
        return false;
    }
    if (auto found = store_.lookup(*parent, name)) {
        uint32_t result = localUpdate(*found, name, attrs);
        if (result != *found) {
            ++summary.inserted;
            sweepNeeded = true;
            if (isFolder) requests_.push_back({c, bytes.size(), false});
        } else {
            ++summary.updated;
            if (list) lists_.push_back(c);
        }
        if (isFolder && mustScan) requests_.push_back({c, bytes.size(), true});
    } else {
        store_.insert(*parent, name, attrs);
        ++summary.inserted;
        if (isFolder) requests_.push_back({c, bytes.size(), mustScan});
    }
    return true;
}

// The parent of a changed path is missing from the index (or is not a folder): asks to read the
// nearest folder above it that is.
void IndexUpdater::Pass::requestNearestIndexedFolder(size_t c, std::string_view parentPath) {
    if (root_.size() >= parentPath.size()) {
        requests_.push_back({c, root_.size(), false});
        return;
    }
    uint32_t current = 0;
    size_t i = root_ == "/" ? 0 : root_.size();
    size_t end = i;
    while (i < parentPath.size()) {
        if (parentPath[i] == '/') {
            ++i;
            continue;
        }
        size_t next = parentPath.find('/', i);
        if (next == std::string_view::npos) next = parentPath.size();
        end = next;
        auto child = store_.lookup(current, parentPath.substr(i, next - i));
        if (!child || (store_.flags()[*child] & VornFlag::dir) == 0 || next == parentPath.size()) break;
        current = *child;
        i = next;
    }
    requests_.push_back({c, end, false});
}

// One read per outermost requested folder, nested requests absorbed into it; a folder is reconciled
// when any request it absorbed asks for that.
std::vector<std::pair<std::string, bool>> IndexUpdater::Pass::planReads() const {
    std::map<std::string, bool> requested;
    for (const ScanRequest& r : requests_) {
        std::string folder = disk_[r.change].bytes.substr(0, r.end);
        requested[folder] = requested[folder] || r.reconcile;
    }
    std::vector<std::pair<std::string, bool>> planned;
    for (const auto& [folder, reconcile] : requested) {
        if (!planned.empty()) {
            const std::string& outer = planned.back().first;
            if (isAtOrBelow(folder, outer)) {
                planned.back().second = planned.back().second || reconcile;
                continue;
            }
        }
        planned.emplace_back(folder, reconcile);
    }
    return planned;
}

void IndexUpdater::Pass::readFolders(const std::vector<std::pair<std::string, bool>>& planned) {
    SubtreeReader reader;
    reader.config = &updater_.config_;
    reader.devices = updater_.devices_;
    reader.allowed = [this](std::string_view path, bool isDirectory) { return updater_.allowed(path, isDirectory); };
    reader.onSubtreeDirectoryOpen = updater_.onSubtreeDirectoryOpen;
    for (auto& [folder, reconcile] : planned) {
        auto tree = reader.read(folder);
        // A folder that is there but cannot be read keeps its entry and gets no children, as in a scan:
        // reconciled, what the index holds below it goes.
        if (!tree && reconcile) {
            if (auto folderAttrs = updater_.attrs(folder); folderAttrs && folderAttrs->type == 1) {
                tree = std::make_unique<Subtree>();
                tree->append(0, {}, *folderAttrs, 0, 0);
            }
        }
        if (!tree) continue;
        bool isRoot = folder == root_;
        size_t lastSlash = folder.rfind('/');
        size_t parentEnd = isRoot ? 0 : lastSlash == 0 ? 1 : lastSlash;
        reads_.push_back({folder, isRoot, parentEnd, reconcile, std::move(tree)});
    }
    summary.scannedDirs = static_cast<int64_t>(reads_.size());
}

// Reads the listed folders' own entries, entering only folders the index does not hold under them
// (new ones, read whole). A listed folder that is there but cannot be read gets no children, as in a
// scan, so what the index holds below it goes.
void IndexUpdater::Pass::listFolders() {
    if (lists_.empty()) return;
    SubtreeReader reader;
    reader.config = &updater_.config_;
    reader.devices = updater_.devices_;
    reader.allowed = [this](std::string_view path, bool isDirectory) { return updater_.allowed(path, isDirectory); };
    reader.onSubtreeDirectoryOpen = updater_.onSubtreeDirectoryOpen;
    for (size_t c : lists_) {
        const DiskChange& change = disk_[c];
        const std::string& folder = change.bytes;
        auto id = store_.read([&] { return store_.resolve(folder); });
        if (!id) continue;
        reader.enterChild = [&](std::string_view name) {
            return store_.read([&] {
                auto child = store_.lookup(*id, name);
                return !child || (store_.flags()[*child] & VornFlag::dir) == 0;
            });
        };
        auto tree = reader.read(folder);
        if (!tree) {
            tree = std::make_unique<Subtree>();
            tree->append(0, {}, *change.attrs, 0, 0);
        }
        bool isRoot = folder == root_;
        size_t lastSlash = folder.rfind('/');
        size_t parentEnd = isRoot ? 0 : lastSlash == 0 ? 1 : lastSlash;
        reads_.push_back({folder, isRoot, parentEnd, true, std::move(tree), /*shallow=*/true});
    }
    summary.scannedDirs = static_cast<int64_t>(reads_.size());
}

// Merges every subtree read into the store in chunks of `mergeChunkEntries` entries, each under its
// own write lock, with its room prepared under the read lock before.
void IndexUpdater::Pass::mergeReads() {
    int64_t largest = 1;
    for (const ReadResult& r : reads_) largest = std::max(largest, r.tree->count());
    positions_.resize(static_cast<size_t>(largest));
    deletedBeforeMerge_ = store_.read([&] { return store_.deletedCount(); });
    for (const ReadResult& r : reads_) {
        auto parent = store_.read([&] { return store_.resolve(std::string_view(r.root).substr(0, r.parentEnd)); });
        if (!r.isRoot && !parent) continue;
        const Subtree& tree = *r.tree;
        for (int64_t chunk = 0; chunk < tree.count(); chunk += mergeChunkEntries) {
            mergeChunk(r, parent.value_or(0), chunk, std::min(tree.count(), chunk + mergeChunkEntries));
            if (updater_.onMergeChunk) updater_.onMergeChunk();
        }
        if (r.reconcile) {
            reconcileRoots_.push_back(positions_[0]);
            mark(positions_[0], r.shallow ? kListed : kInScope);
        }
    }
}

void IndexUpdater::Pass::mergeChunk(const ReadResult& r, uint32_t parent, int64_t chunk, int64_t chunkEnd) {
    const Subtree& tree = *r.tree;
    int64_t nameBytes = 0;
    for (int64_t k = chunk; k < chunkEnd; ++k)
        nameBytes += static_cast<int64_t>(k == 0 ? r.root.size() - r.root.rfind('/') - 1 : tree.name(k).size());
    auto room = store_.read([&] { return store_.prepareRoom(chunkEnd - chunk, nameBytes); });
    store_.write([&] {
        auto locked = Clock::now();
        if (room) store_.installRoom(*room);
        bool touched = false;
        for (int64_t k = chunk; k < chunkEnd; ++k) {
            uint32_t result;
            if (k == 0 && r.isRoot) {
                result = 0;
            } else {
                uint32_t storeParent = k == 0 ? parent : positions_[tree.parent(k)];
                std::string_view name = k == 0 ? std::string_view(r.root).substr(r.root.rfind('/') + 1) : tree.name(k);
                EntryAttrs attrs = tree.attrs(k);
                if (auto found = store_.lookup(storeParent, name)) {
                    result = localUpdate(*found, name, attrs);
                    if (result != *found) {
                        ++summary.inserted;
                    } else {
                        ++summary.updated;
                    }
                } else {
                    result = store_.insert(storeParent, name, attrs);
                    ++summary.inserted;
                }
                touched = true;
            }
            positions_[static_cast<size_t>(k)] = result;
            if (r.reconcile) mark(result, kSeen);
        }
        if (touched) store_.setVersion(store_.version() + 1);
        summary.mutationMs += millisecondsBetween(locked, Clock::now());
    });
}

// Reconciles, sweeps, passes inherited flags down and records the batch's last event, under one
// write lock.
void IndexUpdater::Pass::finish() {
    store_.write([&] {
        auto locked = Clock::now();
        const int64_t count = store_.count();
        bool bump = removeUnseen(count);
        if (store_.deletedCount() != deletedBeforeMerge_) {
            store_.sweep();
            bump = true;
        }
        if (!recompute_.empty()) {
            passDownInheritedFlags(count);
            bump = true;
        }
        // Changes made up by the manager itself (folders re-read on a timer) carry no id; the store's
        // point only moves forward.
        if (latestEventId_ > store_.lastEventId()) {
            store_.setLastEventId(latestEventId_);
            bump = true;
        }
        if (bump) store_.setVersion(store_.version() + 1);
        summary.removed += static_cast<int64_t>(store_.deletedCount() - deletedBeforeMerge_);
        summary.mutationMs += millisecondsBetween(locked, Clock::now());
    });
}

// Below a reconciled folder, every live entry its reading did not see is gone from disk. Returns
// whether any was removed.
bool IndexUpdater::Pass::removeUnseen(int64_t count) {
    if (reconcileRoots_.empty()) return false;
    bool removed = false;
    const uint32_t* parentOf = store_.parent();
    coverMarks();
    if (updater_.onReconcilePass) updater_.onReconcilePass();
    for (int64_t i = 1; i < count; ++i) {
        const uint8_t above = marks_[parentOf[i]];
        if ((above & kInScope) && !(above & kShallow)) {
            marks_[i] |= kInScope;
        } else if (above & kListed) {
            marks_[i] |= kInScope | kShallow;
        }
    }
    if (updater_.onReconcilePass) updater_.onReconcilePass();
    for (int64_t i = 1; i < count; ++i) {
        if ((marks_[i] & (kInScope | kSeen)) == kInScope && store_.isLive(static_cast<uint32_t>(i))) {
            removeEntry(static_cast<uint32_t>(i));
            removed = true;
        }
    }
    return removed;
}

// Gives every descendant of a folder whose inherited bits changed the bits it now passes down.
void IndexUpdater::Pass::passDownInheritedFlags(int64_t count) {
    const uint32_t* parentOf = store_.parent();
    std::vector<uint8_t> marked(static_cast<size_t>(count), 0);
    for (uint32_t id : recompute_) marked[id] = 1;
    // A parent's flags are final before its children come (parent ids are smaller), so what it passes
    // down is computed once per run of its children, not once per child.
    uint32_t lastParent = noEntry;
    uint8_t passedDown = 0;
    for (int64_t l = 1; l < count; ++l) {
        uint32_t p = parentOf[l];
        if (!marked[p]) continue;
        marked[static_cast<size_t>(l)] = 1;
        if (p != lastParent) {
            lastParent = p;
            passedDown = inheritedFrom(p) & ~kOwnBits;
        }
        uint8_t own = store_.flags()[l] & kOwnBits;
        store_.setFlags(static_cast<uint32_t>(l), own | passedDown);
    }
}

}  // namespace nuvra
