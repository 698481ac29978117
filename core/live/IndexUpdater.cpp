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
};

// The state of one `apply`: the store, the summary, and the bookkeeping shared by the phases.
class IndexUpdater::Pass {
public:
    Pass(const IndexUpdater& updater, IndexStore& store) : updater_(updater), store_(store) {}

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
    uint8_t markOf(uint32_t id) const { return id < marks_.size() ? marks_[id] : 0; }
    void coverMarks() {
        if (marks_.size() < static_cast<size_t>(store_.count()))
            marks_.resize(std::max<size_t>(static_cast<size_t>(store_.capacity()), static_cast<size_t>(store_.count())),
                          0);
    }

    const IndexUpdater& updater_;
    IndexStore& store_;
    ApplySummary summary;
    std::vector<uint32_t> recompute_;
    std::vector<uint8_t> marks_;
};

IndexUpdater::IndexUpdater(IndexConfig config) : config_(std::move(config)) {
    int32_t dev = 0;
    uint64_t fileid = 0;
    uint32_t type = 0;
    if (vorn_path_identity(config_.rootPath().c_str(), &dev, &fileid, &type) == 0) devices_.push_back(dev);
    if (config_.rootPath() == "/") {
        for (int32_t local : localDiskDevices())
            if (std::find(devices_.begin(), devices_.end(), local) == devices_.end()) devices_.push_back(local);
    }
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
    const std::string& root = config_.rootPath();
    Pass pass(*this, store);
    ApplySummary& summary = pass.summary;

    // Phase 1: coalesce by path and probe the disk, without any lock.
    uint64_t latestEventId = 0;
    std::map<std::string, uint32_t> byPath;  // byte order: every folder before what lies inside it
    for (const FSChange& change : changes) {
        latestEventId = std::max(latestEventId, change.eventId);
        std::string path = change.path;
        // Names are kept as the file system spells them, so event paths are not recomposed either.
        while (path.size() >= 2 && path.back() == '/') path.pop_back();
        if (!allowed(path, /*isDirectory=*/true)) {
            if (!allowed(path, /*isDirectory=*/false)) continue;
            auto probed = attrs(path);
            if (probed && probed->type == 1) continue;
        }
        byPath[path] |= change.flags;
    }
    std::vector<std::string> parents;
    for (const auto& [path, flags] : byPath) {
        if (path == root) continue;
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) continue;
        std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
        if (allowed(parent, /*isDirectory=*/true)) parents.push_back(std::move(parent));
    }
    for (std::string& parent : parents) byPath.try_emplace(std::move(parent), 0);

    std::vector<DiskChange> disk;
    disk.reserve(byPath.size());
    char actual[1024];
    for (const auto& [path, flags] : byPath) {
        DiskChange change{.bytes = path, .flags = flags, .attrs = attrs(path), .nameStart = path.rfind('/') + 1};
        if (change.attrs && path != root) {
            int32_t length = vorn_actual_name(path.c_str(), actual, sizeof actual);
            if (length >= 1)
                change.bytes.replace(change.nameStart, std::string::npos, actual, static_cast<size_t>(length));
        }
        disk.push_back(std::move(change));
    }

    // Phase 2: direct changes in order, in chunks of at most `mergeChunkEntries` changes, each under its
    // own write lock. Splitting changes no outcome: every lookup starts from a live folder reached from
    // the root, which a sweep (here per chunk instead of once) never touches.
    std::vector<ScanRequest> requests;
    for (size_t first = 0; first < disk.size(); first += static_cast<size_t>(mergeChunkEntries)) {
        const size_t last = std::min(disk.size(), first + static_cast<size_t>(mergeChunkEntries));
        // Each change inserts at most one entry, under its own name.
        int64_t nameBytes = 0;
        for (size_t c = first; c < last; ++c)
            nameBytes += static_cast<int64_t>(disk[c].bytes.size() - disk[c].nameStart);
        auto room = store.read([&] { return store.prepareRoom(static_cast<int64_t>(last - first), nameBytes); });
        store.write([&] {
            auto locked = Clock::now();
            if (room) store.installRoom(*room);
            uint32_t deletedBefore = store.deletedCount();
            bool sweepNeeded = false;
            bool changed = false;
            for (size_t c = first; c < last; ++c) {
                const DiskChange& change = disk[c];
                const std::string& bytes = change.bytes;
                if (!change.attrs) {
                    if (auto id = store.resolve(bytes); id && *id != 0) {
                        if ((store.flags()[*id] & VornFlag::dir) != 0) sweepNeeded = true;
                        pass.removeEntry(*id);
                        changed = true;
                    }
                    continue;
                }
                const EntryAttrs& attrs = *change.attrs;
                bool isFolder = attrs.type == 1;
                bool mustScan = (change.flags & kMustScanSubDirs) != 0;
                if (bytes == root) {
                    if (isFolder && mustScan) requests.push_back({c, bytes.size(), true});
                    continue;
                }
                std::string_view parentPath(bytes.data(), change.nameStart == 1 ? 1 : change.nameStart - 1);
                std::string_view name = std::string_view(bytes).substr(change.nameStart);
                auto parent = store.resolve(parentPath);
                if (parent && (store.flags()[*parent] & VornFlag::dir)) {
                    if (auto found = store.lookup(*parent, name)) {
                        uint32_t result = pass.localUpdate(*found, name, attrs);
                        if (result != *found) {
                            ++summary.inserted;
                            sweepNeeded = true;
                            if (isFolder) requests.push_back({c, bytes.size(), false});
                        } else {
                            ++summary.updated;
                        }
                        if (isFolder && mustScan) requests.push_back({c, bytes.size(), true});
                    } else {
                        store.insert(*parent, name, attrs);
                        ++summary.inserted;
                        if (isFolder) requests.push_back({c, bytes.size(), mustScan});
                    }
                    changed = true;
                    continue;
                }
                // The parent is missing from the index (or is not a folder): read the nearest folder that is.
                if (root.size() >= parentPath.size()) {
                    requests.push_back({c, root.size(), false});
                    continue;
                }
                uint32_t current = 0;
                size_t i = root == "/" ? 0 : root.size();
                size_t end = i;
                while (i < parentPath.size()) {
                    if (parentPath[i] == '/') {
                        ++i;
                        continue;
                    }
                    size_t next = parentPath.find('/', i);
                    if (next == std::string_view::npos) next = parentPath.size();
                    end = next;
                    auto child = store.lookup(current, parentPath.substr(i, next - i));
                    if (!child || (store.flags()[*child] & VornFlag::dir) == 0 || next == parentPath.size()) break;
                    current = *child;
                    i = next;
                }
                requests.push_back({c, end, false});
            }
            bool swept = false;
            if (sweepNeeded) {
                store.sweep();
                swept = true;
            }
            if (swept || changed) store.setVersion(store.version() + 1);
            summary.removed += static_cast<int64_t>(store.deletedCount() - deletedBefore);
            summary.mutationMs += millisecondsBetween(locked, Clock::now());
        });
    }

    // Plan the reads: one per outermost folder, nested requests absorbed into it.
    std::map<std::string, bool> requested;
    for (const ScanRequest& r : requests) {
        std::string folder = disk[r.change].bytes.substr(0, r.end);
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
    if (onPhase3) onPhase3();

    // Phase 3: read without any lock.
    SubtreeReader reader;
    reader.config = &config_;
    reader.devices = devices_;
    reader.allowed = [this](std::string_view path, bool isDirectory) { return allowed(path, isDirectory); };
    reader.onSubtreeDirectoryOpen = onSubtreeDirectoryOpen;
    std::vector<ReadResult> results;
    for (auto& [folder, reconcile] : planned) {
        auto tree = reader.read(folder);
        if (!tree) continue;
        bool isRoot = folder == root;
        size_t lastSlash = folder.rfind('/');
        size_t parentEnd = isRoot ? 0 : lastSlash == 0 ? 1 : lastSlash;
        results.push_back({folder, isRoot, parentEnd, reconcile, std::move(tree)});
    }
    summary.scannedDirs = static_cast<int64_t>(results.size());

    // Phase 3, merging in chunks, each under its own write lock.
    int64_t largest = 1;
    for (const ReadResult& r : results) largest = std::max(largest, r.tree->count());
    std::vector<uint32_t> positions(static_cast<size_t>(largest));
    const uint32_t deletedBeforeMerge = store.read([&] { return store.deletedCount(); });
    std::vector<uint32_t> reconcileRoots;
    for (const ReadResult& r : results) {
        auto parent = store.read([&] { return store.resolve(std::string_view(r.root).substr(0, r.parentEnd)); });
        if (!r.isRoot && !parent) continue;
        const Subtree& tree = *r.tree;
        for (int64_t chunk = 0; chunk < tree.count(); chunk += mergeChunkEntries) {
            int64_t chunkEnd = std::min(tree.count(), chunk + mergeChunkEntries);
            int64_t nameBytes = 0;
            for (int64_t k = chunk; k < chunkEnd; ++k)
                nameBytes += static_cast<int64_t>(k == 0 ? r.root.size() - r.root.rfind('/') - 1 : tree.name(k).size());
            auto room = store.read([&] { return store.prepareRoom(chunkEnd - chunk, nameBytes); });
            store.write([&] {
                auto locked = Clock::now();
                if (room) store.installRoom(*room);
                bool touched = false;
                for (int64_t k = chunk; k < chunkEnd; ++k) {
                    uint32_t result;
                    if (k == 0 && r.isRoot) {
                        result = 0;
                    } else {
                        uint32_t storeParent = k == 0 ? *parent : positions[tree.parent(k)];
                        std::string_view name =
                            k == 0 ? std::string_view(r.root).substr(r.root.rfind('/') + 1) : tree.name(k);
                        EntryAttrs attrs = tree.attrs(k);
                        if (auto found = store.lookup(storeParent, name)) {
                            result = pass.localUpdate(*found, name, attrs);
                            if (result != *found) {
                                ++summary.inserted;
                            } else {
                                ++summary.updated;
                            }
                        } else {
                            result = store.insert(storeParent, name, attrs);
                            ++summary.inserted;
                        }
                        touched = true;
                    }
                    positions[static_cast<size_t>(k)] = result;
                    if (r.reconcile) pass.mark(result, kSeen);
                }
                if (touched) store.setVersion(store.version() + 1);
                summary.mutationMs += millisecondsBetween(locked, Clock::now());
            });
            if (onMergeChunk) onMergeChunk();
        }
        if (r.reconcile) {
            reconcileRoots.push_back(positions[0]);
            pass.mark(positions[0], kInScope);
        }
    }

    // Reconcile and finish under one write lock.
    store.write([&] {
        auto locked = Clock::now();
        bool bump = false;
        const int64_t count = store.count();
        const uint32_t* parentOf = store.parent();
        if (!reconcileRoots.empty()) {
            pass.coverMarks();
            if (onReconcilePass) onReconcilePass();
            for (int64_t i = 1; i < count; ++i)
                if (pass.marks_[parentOf[i]] & kInScope) pass.marks_[i] |= kInScope;
            if (onReconcilePass) onReconcilePass();
            for (int64_t i = 1; i < count; ++i) {
                if (pass.marks_[i] == kInScope && store.isLive(static_cast<uint32_t>(i))) {
                    pass.removeEntry(static_cast<uint32_t>(i));
                    bump = true;
                }
            }
        }
        if (store.deletedCount() != deletedBeforeMerge) {
            store.sweep();
            bump = true;
        }
        if (!pass.recompute_.empty()) {
            std::vector<uint8_t> marked(static_cast<size_t>(count), 0);
            for (uint32_t id : pass.recompute_) marked[id] = 1;
            // A parent's flags are final before its children come (parent ids are smaller), so what it
            // passes down is computed once per run of its children, not once per child.
            uint32_t lastParent = noEntry;
            uint8_t passedDown = 0;
            for (int64_t l = 1; l < count; ++l) {
                uint32_t p = parentOf[l];
                if (!marked[p]) continue;
                marked[static_cast<size_t>(l)] = 1;
                if (p != lastParent) {
                    lastParent = p;
                    passedDown = pass.inheritedFrom(p) & ~kOwnBits;
                }
                uint8_t own = store.flags()[l] & kOwnBits;
                store.setFlags(static_cast<uint32_t>(l), own | passedDown);
            }
            bump = true;
        }
        if (store.lastEventId() != latestEventId) {
            store.setLastEventId(latestEventId);
            bump = true;
        }
        if (bump) store.setVersion(store.version() + 1);
        summary.removed += static_cast<int64_t>(store.deletedCount() - deletedBeforeMerge);
        summary.mutationMs += millisecondsBetween(locked, Clock::now());
    });

    if (mutationTime) mutationTime(summary.mutationMs);
    summary.elapsedMs = millisecondsBetween(started, Clock::now());
    return summary;
}

}  // namespace nuvra
