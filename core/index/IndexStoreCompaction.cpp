#include <cstring>
#include <vector>

#include "index/ColumnBlock.h"
#include "index/IndexStore.h"
#include "vorn_sweep.h"

namespace nuvra {


uint32_t IndexStore::sweep() {
    uint32_t marked = 0;
    vorn_sweep(flags_, parent_, static_cast<uint64_t>(count_), &marked);
    liveCount_ -= marked;
    deletedCount_ += marked;
    return marked;
}

bool IndexStore::needsCompaction() const {
    // Small stores tolerate a fixed number of dead slots; large ones a quarter of their entries.
    if (count_ < 400000) return deletedCount_ > 100000;
    return deletedCount_ > count_ / 4;
}

std::shared_ptr<IndexStore> IndexStore::compacted() const {
    if (flags_[0] & VornFlag::deleted) fatal("compaction of an index whose root is deleted");

    // Dense new ids in the old order, so parents still precede children. An entry whose parent was
    // dropped is dropped too: compaction then stays sound even when a sweep was missed.
    std::vector<uint32_t> remap(static_cast<size_t>(count_));
    uint32_t kept = 0;
    uint64_t namesLen = 0;
    for (int64_t id = 0; id < count_; ++id) {
        bool live = (flags_[id] & VornFlag::deleted) == 0 && (id == 0 || remap[parent_[id]] != noEntry);
        if (!live) {
            remap[static_cast<size_t>(id)] = noEntry;
            continue;
        }
        remap[static_cast<size_t>(id)] = kept++;
        namesLen += nameOff_[id + 1] - nameOff_[id];
    }
    int64_t altCount = 0;
    uint64_t altLen = 0;
    for (int64_t k = 0; k < altCount_; ++k) {
        if (remap[altOwner_[k]] == noEntry) continue;
        altCount += 1;
        altLen += altOff_[k + 1] - altOff_[k];
    }

    std::shared_ptr<IndexStore> store(new IndexStore(rootPath_, caseSensitiveNames_, configFingerprint_));
    IndexStore& s = *store;
    s.allocateColumns(withQuarterSpare(kept), withQuarterSpare(static_cast<int64_t>(namesLen)),
                      withQuarterSpare(altCount), withQuarterSpare(static_cast<int64_t>(altLen)));
    s.count_ = kept;
    s.liveCount_ = kept;
    s.deletedCount_ = 0;
    s.namesLen_ = static_cast<int64_t>(namesLen);
    s.altCount_ = altCount;
    s.altLen_ = static_cast<int64_t>(altLen);
    s.homeIndex_ = homeIndex_ == noEntry || homeIndex_ >= count_ ? noEntry : remap[homeIndex_];
    s.version_ = version_;
    s.lastEventId_ = lastEventId_;
    s.scanFinishedAt_ = scanFinishedAt_;
    s.volumeId_ = volumeId_;
    s.rootFileId_ = rootFileId_;
    s.mountPoints_ = mountPoints_;
    s.fromEarlierFormat_ = fromEarlierFormat_;

    // Every per-entry column moves to the new ids as it is; parent ids are then renumbered, and the
    // offset columns rebuilt with their arenas.
    forEachColumnPair(s, *this, [&](auto* into, const auto* from, const ColumnExtent& extent) {
        if (extent.span != ColumnSpan::entries || extent.extraSlots != 0) return;
        for (int64_t id = 0; id < count_; ++id) {
            const uint32_t to = remap[static_cast<size_t>(id)];
            if (to != noEntry) into[to] = from[id];
        }
    });
    uint32_t total = 0;
    for (int64_t id = 0; id < count_; ++id) {
        uint32_t to = remap[static_cast<size_t>(id)];
        if (to == noEntry) continue;
        s.parent_[to] = remap[parent_[id]];
        uint32_t start = nameOff_[id];
        uint32_t length = nameOff_[id + 1] - start;
        s.nameOff_[to] = total;
        if (length > 0) std::memcpy(s.names_ + total, names_ + start, length);
        total += length;
    }
    s.nameOff_[kept] = total;

    int64_t next = 0;
    total = 0;
    for (int64_t k = 0; k < altCount_; ++k) {
        uint32_t owner = remap[altOwner_[k]];
        if (owner == noEntry) continue;
        uint32_t start = altOff_[k];
        uint32_t length = altOff_[k + 1] - start;
        s.altOff_[next] = total;
        s.altOwner_[next] = owner;
        if (length > 0) std::memcpy(s.altNames_ + total, altNames_ + start, length);
        total += length;
        next += 1;
    }
    s.altOff_[altCount] = total;

    s.buildHash();
    return store;
}

}  // namespace nuvra
