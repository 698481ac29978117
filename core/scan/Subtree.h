#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/EntryAttrs.h"
#include "scan/IndexConfig.h"

namespace nuvra {

// A folder and everything below it as read from disk, independent of any store: the change applier
// reads it without holding a lock and merges it into the store afterwards. Entry 0 is the folder
// itself; every other entry follows its folder (parent < position).
class Subtree {
public:
    Subtree();
    ~Subtree();
    Subtree(const Subtree&) = delete;
    Subtree& operator=(const Subtree&) = delete;

    void append(uint32_t parent, std::string_view name, const EntryAttrs& attrs, uint64_t fileid, int32_t dev);
    // Entries below the folder that were there but could not be read: what lies below them is missing.
    int64_t unreadableCount() const { return unreadable_; }
    void addUnreadable(int64_t count) { unreadable_ += count; }

    int64_t count() const { return count_; }
    int64_t namesLen() const { return namesLen_; }
    int64_t capacity() const { return capacity_; }
    std::string_view name(int64_t i) const {
        return {names_ + nameOff_[i], static_cast<size_t>(nameOff_[i + 1] - nameOff_[i])};
    }
    uint32_t parent(int64_t i) const { return parent_[i]; }
    uint32_t type(int64_t i) const { return type_[i]; }
    uint32_t bsdFlags(int64_t i) const { return bsdFlags_[i]; }
    uint64_t fileid(int64_t i) const { return fileid_[i]; }
    int32_t dev(int64_t i) const { return dev_[i]; }
    uint64_t size(int64_t i) const { return size_[i]; }
    int64_t mtime(int64_t i) const { return mtime_[i]; }
    EntryAttrs attrs(int64_t i) const {
        return EntryAttrs{.type = type_[i], .bsdFlags = bsdFlags_[i], .size = size_[i], .mtime = mtime_[i]};
    }

private:
    void grow();

    int64_t count_ = 0;
    int64_t namesLen_ = 0;
    int64_t capacity_ = 256;
    int64_t namesCapacity_ = 4096;
    int64_t unreadable_ = 0;
    uint32_t* parent_;
    uint32_t* nameOff_;  // capacity + 1 slots
    uint32_t* type_;
    uint32_t* bsdFlags_;
    uint64_t* fileid_;
    int32_t* dev_;
    uint64_t* size_;
    int64_t* mtime_;
    char* names_;
};

// Reads folders the way the full scan does (same open flags and identity checks, exclusions, packages,
// restricted folders, names exactly as the file system returns them), so an entry reached by an
// incremental read looks as if the scan had found it.
struct SubtreeReader {
    const IndexConfig* config = nullptr;
    std::vector<int32_t> devices;                                   // devices the read may enter
    std::function<bool(std::string_view path, bool isDirectory)> allowed;
    std::function<void(std::string_view path)> onSubtreeDirectoryOpen;  // observer, may be empty
    // When set, a folder directly inside the one read is entered only when this answers true for its
    // name: a read of one folder's own entries that still takes in its new folders whole.
    std::function<bool(std::string_view name)> enterChild;

    // The folder at path and everything below it, or absent when the folder itself cannot be read
    // (gone, not a folder, another device, excluded, or replaced while being opened).
    std::unique_ptr<Subtree> read(std::string_view path) const;

private:
    struct Work;
    void descend(Work& work, uint32_t entry, int fd) const;
    bool deviceAllowed(int32_t dev) const;
};

}  // namespace nuvra
