/*
 * Walks the store's entries by number in pieces, each in two phases. Under the read lock it copies
 * what the store says of the piece's files into `known` and their paths into `arena`. With the
 * lock released it stats each path and turns differences into modified events, which go to
 * `submit` in batches. The two phases share only those buffers, so the disk phase never touches
 * the store.
 */
#include "live/MetadataCheck.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "base/vorn_dir.h"
#include "index/IndexStore.h"

namespace nuvra {

namespace {

// What the store said of one file, and where its path lies in the piece's arena.
struct Known {
    // An offset rather than a pointer, because the arena may reallocate while later paths are
    // appended.
    size_t pathAt;
    uint32_t sizeC;
    uint32_t mtime;
    bool symlink;
};

}  // namespace

std::optional<MetadataSummary> MetadataCheck::run(const IndexStore& store, const std::function<bool()>& isCancelled,
                                                  const std::function<void(std::vector<FSChange>)>& submit) const {
    const auto started = std::chrono::steady_clock::now();
    MetadataSummary summary;
    // Reused from piece to piece: a file's path costs no allocation of its own.
    std::string arena;
    std::vector<Known> known;
    std::string parentPath;
    std::vector<FSChange> changes;
    vorn_dir_entry record;
    // Entry 0 is not checked. With 2500 entries and pieces of 1024, the pieces are 1–1024,
    // 1025–2048 and 2049–2499; then 3073 is past the count and the loop ends.
    for (int64_t first = 1;; first += pieceEntries) {
        // Batches already submitted stay submitted on cancelling; differences still waiting in
        // `changes` are dropped.
        if (isCancelled()) return std::nullopt;
        arena.clear();
        known.clear();
        const bool more = store.read([&] {
            const int64_t count = store.count();
            if (first >= count) return false;
            const int64_t last = std::min(count, first + pieceEntries);
            // Reset for each piece, since a folder may have been renamed while the lock was free.
            uint32_t cachedParent = noEntry;
            for (int64_t i = first; i < last; ++i) {
                const auto id = static_cast<uint32_t>(i);
                const uint8_t flags = store.flags()[id];
                if (flags & (VornFlag::dir | VornFlag::deleted)) continue;
                const uint32_t parent = store.parent()[id];
                // Siblings lie side by side, so the folder's path is built once for a run of them.
                if (parent != cachedParent) {
                    cachedParent = parent;
                    parentPath = store.pathBytes(parent);
                    if (parentPath.back() != '/') parentPath.push_back('/');
                }
                known.push_back(Known{.pathAt = arena.size(),
                                      .sizeC = store.sizeC()[id],
                                      .mtime = store.mtime()[id],
                                      .symlink = (flags & VornFlag::symlink) != 0});
                arena.append(parentPath);
                arena.append(store.nameBytes(id));
                arena.push_back('\0');
            }
            return true;
        });
        if (!more) break;
        for (const Known& k : known) {
            const char* path = arena.data() + k.pathAt;
            ++summary.filesChecked;
            // Disk values go through the store's own encoding first, so like is compared with
            // like. A failed stat counts as a difference, which is how a vanished file gets
            // reported.
            bool same = vorn_lstat(path, &record) == 0 && record.type != 1 && (record.type == 2) == k.symlink &&
                        IndexStore::encodeSize(record.size) == k.sizeC &&
                        IndexStore::clampTime(record.mtime) == k.mtime;
            if (same) continue;
            ++summary.filesUpdated;
            changes.push_back(FSChange{path, FSEventFlag::itemModified | FSEventFlag::itemIsFile, 0});
            if (changes.size() >= batchChanges) submit(std::exchange(changes, {}));
        }
    }
    // The last batch is usually short of `batchChanges`, so it is handed on here.
    if (!changes.empty()) submit(std::move(changes));
    summary.elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

}  // namespace nuvra
