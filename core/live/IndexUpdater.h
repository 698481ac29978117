#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/EntryAttrs.h"
#include "live/FSWatcher.h"
#include "scan/IndexConfig.h"
#include "scan/Subtree.h"

namespace nuvra {

class IndexStore;

// What one applied batch did to the store.
struct ApplySummary {
    int64_t inserted = 0;
    int64_t updated = 0;
    int64_t removed = 0;      // growth of the deleted count, swept entries included
    int64_t scannedDirs = 0;  // folders read from disk
    double elapsedMs = 0;
    double mutationMs = 0;  // time the store's write lock was held
};

// Applies batches of file-system changes to a live store while searches keep reading it. Events are
// never trusted: every changed path is probed on disk, and folders whose contents may have changed
// are read again and merged. The write lock is held only while the store changes: once per chunk of
// direct changes, once per merge chunk (at most `mergeChunkEntries` each), and once for the finishing
// pass; all disk access happens outside it. Before each chunk the store's room for its insertions
// (grown columns, a rebuilt lookup table) is made under the read lock, so that no chunk pays for
// copying or rehashing the whole index while searches wait.
class IndexUpdater {
public:
    explicit IndexUpdater(IndexConfig config);

    ApplySummary apply(const std::vector<FSChange>& changes, IndexStore& store,
                       const std::function<void(double mutationMs)>& mutationTime = {});

    // The path is the root or lies under it at a component boundary, and the configuration keeps it.
    bool allowed(std::string_view path, bool isDirectory) const;
    // What is at the path now; absent when nothing is, or it lies on a device outside the index.
    std::optional<EntryAttrs> attrs(const std::string& path) const;

    const IndexConfig& config() const { return config_; }
    // After the mount table changed: the devices of the included drives as they are mounted now, and
    // the drives themselves when one moved to another mount point.
    void refreshDrives(const std::vector<std::string>& includedDrives);

    // Observation points for tests; the application sets none.
    std::function<void()> beforeReadingFolders;
    std::function<void()> onReconcilePass;
    std::function<void()> onMergeChunk;
    std::function<void(std::string_view path)> onSubtreeDirectoryOpen;

    static constexpr int64_t mergeChunkEntries = 20000;

private:
    struct DiskChange;
    struct ScanRequest;
    struct ReadResult;
    class Pass;

    void findDevices();

    IndexConfig config_;
    std::vector<int32_t> devices_;
};

}  // namespace nuvra
