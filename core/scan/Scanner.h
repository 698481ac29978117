#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "scan/IndexConfig.h"
#include "scan/ScanOutput.h"

namespace nuvra {

class FolderHandle;

// Walks the tree under a configuration's root with one worker per core and gives every accepted
// entry its final id. Directories are handed out depth-first from one shared stack; ids are reserved
// per batch of entries, so the shared lock is taken a few times per directory, not per entry.
// Names are kept exactly as the file system returns them, so every stored path opens again.
// A scanner runs once.
class Scanner {
public:
    using DirectoryOpenHook = std::function<void(std::string_view relativePath)>;

    Scanner(IndexConfig config, int64_t threads);

    // The whole scan on the calling thread and the shared pool; absent when cancelled, already run,
    // or when the root cannot be opened as a directory.
    std::optional<ScanOutput> run();
    void cancel();
    // Entries found so far, root included.
    int64_t scannedCount() const;

    // Observer told of every directory (relative to the root) before it is opened; calls are serialized.
    void setDirectoryOpenHook(DirectoryOpenHook hook) { directoryOpenHook_ = std::move(hook); }

    const IndexConfig& config() const { return config_; }
    int64_t threads() const { return threads_; }

private:
    struct DirTask {
        std::string path;  // absolute path followed by one NUL
        std::string name;
        std::string parentName;
        std::string grandparentName;
        // Held only where the path is too long to open by itself.
        std::shared_ptr<FolderHandle> parent;
        uint64_t fileid = 0;
        int32_t dev = 0;
        uint32_t id = 0;
        uint8_t depth = 0;
        uint8_t inherited = 0;
    };
    struct Worker;

    void work();
    void readDirectory(Worker& worker, DirTask& task, std::vector<DirTask>& newTasks);
    bool isExcludedName(std::string_view name) const;
    bool deviceAllowed(int32_t dev) const;
    bool isCancelled();

    IndexConfig config_;
    int64_t threads_;

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<DirTask> tasks_;
    int64_t active_ = 0;
    // Hands out the ids, and the entries are written into it as they are found.
    ScanColumns columns_;
    bool cancelled_ = false;
    bool runStarted_ = false;
    uint32_t home_ = noEntry;
    int64_t unreadable_ = 0;

    std::string homeBytes_;
    int64_t rootPathLength_ = 0;
    std::vector<std::string> excludedNameBytes_;
    std::vector<int32_t> allowedDevices_;

    DirectoryOpenHook directoryOpenHook_;
    std::mutex directoryOpenHookLock_;
};

}  // namespace nuvra
