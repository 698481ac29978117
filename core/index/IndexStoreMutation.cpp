#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>

#include "base/Utf8.h"
#include "index/Classifier.h"
#include "index/ColumnBlock.h"
#include "index/IndexStore.h"
#include "scan/IndexConfig.h"
#include "vorn_hash.h"

namespace nuvra {

namespace {

constexpr int64_t kMaxSlots = int64_t{0xFFFFFFFF};

// Entries and alternates grow by half (at least by one), arenas by half or to the needed size; both
// stop at what 32-bit ids and offsets can address.
int64_t grownSlots(int64_t capacity, int64_t needed) {
    int64_t grown = std::max(needed, capacity + std::max<int64_t>(capacity / 2, 1));
    return std::min(grown, kMaxSlots);
}

// The running user's home folder as insertion recognises it, computed once per process.
struct HomeFacts {
    std::string path;
    std::string name;
    uint8_t depth = 0;
};

const HomeFacts& homeFacts() {
    static const HomeFacts facts = [] {
        HomeFacts f;
        f.path = IndexConfig::homeDirectory();
        f.name = f.path.substr(f.path.rfind('/') + 1);
        f.depth = IndexStore::depthOf(f.path);
        return f;
    }();
    return facts;
}

}  // namespace

void IndexStore::growSpan(ColumnSpan span, int64_t capacity) {
    forEachColumn([&](auto*& column, const ColumnExtent& extent) {
        if (extent.span == span) column = growBlock(column, capacity + static_cast<int64_t>(extent.extraSlots));
    });
    spanCapacity(span) = capacity;
}

int64_t& IndexStore::spanCapacity(ColumnSpan span) {
    switch (span) {
        case ColumnSpan::entries:
            return capacity_;
        case ColumnSpan::names:
            return namesCapacity_;
        case ColumnSpan::alternates:
            return altCapacity_;
        case ColumnSpan::alternateNames:
            return altNamesCapacity_;
    }
    fatal("unknown column span");
}

void IndexStore::ensureEntries() {
    if (count_ < capacity_) return;
    if (count_ >= kMaxSlots) fatal("index exceeds 32-bit entry ids");
    growSpan(ColumnSpan::entries, grownSlots(capacity_, count_ + 1));
}

void IndexStore::ensureNames(uint64_t length) {
    uint64_t needed = static_cast<uint64_t>(namesLen_) + length;
    if (needed > 0xFFFFFFFFull) fatal("names of the index exceed 4 GiB");
    if (static_cast<int64_t>(needed) <= namesCapacity_) return;
    growSpan(ColumnSpan::names, grownSlots(namesCapacity_, static_cast<int64_t>(needed)));
}

void IndexStore::appendAlt(std::string_view key, uint32_t owner) {
    if (altCount_ >= altCapacity_) {
        if (altCount_ >= kMaxSlots) fatal("alternate names of the index exceed 32-bit offsets");
        growSpan(ColumnSpan::alternates, grownSlots(altCapacity_, altCount_ + 1));
    }
    uint64_t needed = static_cast<uint64_t>(altLen_) + key.size();
    if (needed > 0xFFFFFFFFull) fatal("alternate names of the index exceed 4 GiB");
    if (static_cast<int64_t>(needed) > altNamesCapacity_) {
        growSpan(ColumnSpan::alternateNames, grownSlots(altNamesCapacity_, static_cast<int64_t>(needed)));
    }
    altOff_[altCount_] = static_cast<uint32_t>(altLen_);
    altOwner_[altCount_] = owner;
    if (!key.empty()) std::memcpy(altNames_ + altLen_, key.data(), key.size());
    altCount_ += 1;
    altLen_ = static_cast<int64_t>(needed);
    altOff_[altCount_] = static_cast<uint32_t>(altLen_);
}

uint8_t IndexStore::inheritedFrom(uint32_t parent) const {
    // The grandparent's name only matters for ~/Library at depth 3 under "Users"; above the root the
    // walk stops at the root's empty name, as the scan does.
    uint32_t grandparent = parent_[parent_[parent]];
    return Classifier::inheritedForChildren(flags_[parent], nameBytes(parent), depth_[parent], nameBytes(grandparent),
                                            parent == homeIndex_);
}

void IndexStore::tableInsert(uint32_t id) {
    // Past 85 % load the probe runs grow long: rebuild for the current count (80 % load) instead. The
    // change applier prepares the rebuilt table before it takes the lock (prepareRoom), so that a large
    // store does not rebuild here.
    if (tableCapacity_ * 85 < (tableUsed_ + 1) * 100) {
        buildHash();
        return;
    }
    probeInsert(table_, tableCapacity_, id);
    tableUsed_ += 1;
}

uint32_t IndexStore::insert(uint32_t parent, std::string_view name, const EntryAttrs& attrs) {
    // Borrowed columns have no spare slots behind them; see loadMapped.
    if (mapping_) fatal("an index store changed before it owns its columns");
    if (parent >= count_ || (flags_[parent] & (VornFlag::dir | VornFlag::deleted)) != VornFlag::dir)
        fatal("insertion under an entry that is not a live folder");
    // A caller may pass a name that lives in this store's own arena (an entry's nameBytes); growing the
    // arena would move it away under us.
    std::string ownCopy;
    std::less<const char*> before;
    if (!name.empty() && !before(name.data(), names_) && before(name.data(), names_ + namesCapacity_)) {
        ownCopy.assign(name);
        name = ownCopy;
    }
    if (!table_) buildHash();
    ensureEntries();
    ensureNames(name.size());

    const auto id = static_cast<uint32_t>(count_);
    uint8_t inherited = inheritedFrom(parent);
    uint8_t flags = Classifier::flags(name, attrs.type, attrs.bsdFlags, inherited);
    parent_[id] = parent;
    depth_[id] = depth_[parent] == 255 ? 255 : static_cast<uint8_t>(depth_[parent] + 1);
    flags_[id] = flags;
    kind_[id] = Classifier::kind(name, flags);
    sizeC_[id] = attrs.type == static_cast<uint32_t>(EntryType::directory) ? 0 : encodeSize(attrs.size);
    mtime_[id] = clampTime(attrs.mtime);
    nameOff_[id] = static_cast<uint32_t>(namesLen_);
    if (!name.empty()) std::memcpy(names_ + namesLen_, name.data(), name.size());
    namesLen_ += static_cast<int64_t>(name.size());
    count_ += 1;
    nameOff_[count_] = static_cast<uint32_t>(namesLen_);
    liveCount_ += 1;

    // The new id is the largest, so appending keeps the alternates grouped by owner.
    if (!isAscii(name)) {
        int produced = altScratch_.compute(name);
        if (produced >= 1) appendAlt(altScratch_.first(), id);
        if (produced == 2) appendAlt(altScratch_.second(), id);
    }

    tableInsert(id);

    if (homeIndex_ == noEntry) {
        const HomeFacts& home = homeFacts();
        if (depth_[id] == home.depth && name == home.name && resolve(home.path) == id) homeIndex_ = id;
    }
    return id;
}

uint32_t IndexStore::update(uint32_t id, std::string_view name, const EntryAttrs& attrs) {
    // Borrowed columns have no spare slots behind them; see loadMapped.
    if (mapping_) fatal("an index store changed before it owns its columns");
    if (id >= count_) fatal("update of an entry id beyond the index");
    // The root's fields are fixed (a folder, no size, no time); a root that stops being a folder is
    // the manager's business (a rescan), not an in-place change.
    if (id == 0) return 0;
    ++rewrites_;

    uint8_t old = flags_[id];
    uint8_t expected = attrs.type == static_cast<uint32_t>(EntryType::directory) ? VornFlag::dir
                       : attrs.type == static_cast<uint32_t>(EntryType::symlink) ? VornFlag::symlink
                                                                                 : 0;
    if ((old & (VornFlag::dir | VornFlag::symlink)) != expected) {
        if ((old & VornFlag::deleted) == 0) {
            flags_[id] = old | VornFlag::deleted;
            liveCount_ -= 1;
            deletedCount_ += 1;
        }
        return insert(parent_[id], name, attrs);
    }

    std::string_view stored = nameBytes(id);
    if (!caseSensitiveNames_ && name.size() == stored.size() && name != stored &&
        vorn_name_equal_folded(stored.data(), static_cast<uint32_t>(stored.size()), name.data(),
                               static_cast<uint32_t>(name.size())))
        std::memcpy(names_ + nameOff_[id], name.data(), name.size());

    sizeC_[id] = attrs.type == static_cast<uint32_t>(EntryType::directory) ? 0 : encodeSize(attrs.size);
    mtime_[id] = clampTime(attrs.mtime);
    uint8_t flags = Classifier::flags(name, attrs.type, attrs.bsdFlags, inheritedFrom(parent_[id]));
    kind_[id] = Classifier::kind(name, flags);
    // An update never brings a removed entry back: its counts would no longer add up.
    flags_[id] = flags | (old & VornFlag::deleted);
    return id;
}

namespace {

template <typename T>
T* copiedBlock(const T* from, int64_t slots, int64_t used) {
    T* block = allocateBlock<T>(slots);
    if (used > 0) std::memcpy(block, from, static_cast<size_t>(used) * sizeof(T));
    return block;
}

template <typename T>
void copyRange(T* to, const T* from, int64_t begin, int64_t end) {
    if (end > begin) std::memcpy(to + begin, from + begin, static_cast<size_t>(end - begin) * sizeof(T));
}

}  // namespace

IndexStore::PreparedRoom::~PreparedRoom() {
    for (void* block : blocks_.columns)
        if (block) freeBlock(block);
    if (blocks_.table) freeBlock(blocks_.table);
}

std::optional<IndexStore::PreparedRoom> IndexStore::prepareRoom(int64_t moreEntries, int64_t moreNameBytes) const {
    // Borrowed columns have no spare slots behind them; see loadMapped.
    if (mapping_) fatal("an index store changed before it owns its columns");
    PreparedRoom room;
    PreparedRoom::Blocks& b = room.blocks_;
    b.count = count_;
    b.namesLen = namesLen_;
    b.rewrites = rewrites_;
    b.deletedCount = deletedCount_;
    // The same growth rules as one insertion at a time, applied to the section's needs at once.
    if (count_ + moreEntries > capacity_) b.capacity = grownSlots(capacity_, count_ + moreEntries);
    if (namesLen_ + moreNameBytes > namesCapacity_)
        b.namesCapacity = grownSlots(namesCapacity_, namesLen_ + moreNameBytes);
    b.columns.assign(columnCount, nullptr);
    forEachColumn([&](const auto* column, const ColumnExtent& extent) {
        const int64_t capacity = extent.span == ColumnSpan::entries ? b.capacity
                                 : extent.span == ColumnSpan::names ? b.namesCapacity
                                                                    : 0;
        if (capacity > 0)
            b.columns[extent.index] = copiedBlock(column, capacity + static_cast<int64_t>(extent.extraSlots),
                                                  static_cast<int64_t>(extent.filled));
    });
    // An entry's key never changes once inserted (its parent is fixed, and a name is only rewritten to
    // another spelling of the same folded key), so a table of the entries seen now stays valid for them.
    if (table_ && tableCapacity_ * 85 < (tableUsed_ + moreEntries) * 100) {
        auto [table, capacity] = makeHashOfCapacity(tableCapacityFor(count_ + moreEntries));
        b.table = table;
        b.tableCapacity = capacity;
    }
    if (b.capacity == 0 && b.namesCapacity == 0 && !b.table) return std::nullopt;
    return room;
}

void IndexStore::installRoom(PreparedRoom& room) {
    PreparedRoom::Blocks& b = room.blocks_;
    if (b.count > count_ || b.namesLen > namesLen_) fatal("installing room prepared for another index");
    // Entries only ever append, so what was inserted since the copy is the tail from its count on. An
    // entry rewritten in place since (rare: another writer in between) makes the whole copy stale.
    const bool exact = b.rewrites == rewrites_ && b.deletedCount == deletedCount_;
    const bool entriesFit = b.capacity > 0 && count_ <= b.capacity;
    const bool namesFit = b.namesCapacity > 0 && namesLen_ <= b.namesCapacity;
    forEachColumn([&](auto*& column, const ColumnExtent& extent) {
        using T = std::remove_reference_t<decltype(*column)>;
        const bool entries = extent.span == ColumnSpan::entries && entriesFit;
        const bool names = extent.span == ColumnSpan::names && namesFit;
        if (!entries && !names) return;
        void*& prepared = b.columns[extent.index];
        const int64_t from = !exact ? 0 : entries ? b.count : b.namesLen;
        copyRange(static_cast<T*>(prepared), column, from, static_cast<int64_t>(extent.filled));
        T* replaced = column;
        column = static_cast<T*>(prepared);
        prepared = replaced;
    });
    if (entriesFit) std::swap(capacity_, b.capacity);
    if (namesFit) std::swap(namesCapacity_, b.namesCapacity);
    // Ids inserted since are added in ascending order, where a bulk build would have put them.
    if (b.table && count_ * 100 <= b.tableCapacity * 85) {
        for (int64_t id = b.count; id < count_; ++id) probeInsert(b.table, b.tableCapacity, static_cast<uint32_t>(id));
        std::swap(table_, b.table);
        std::swap(tableCapacity_, b.tableCapacity);
        tableUsed_ = count_;
    }
}

bool IndexStore::remove(uint32_t id) {
    if (id >= count_) fatal("removal of an entry id beyond the index");
    uint8_t flags = flags_[id];
    if ((flags & VornFlag::deleted) == 0) {
        flags_[id] = flags | VornFlag::deleted;
        liveCount_ -= 1;
        deletedCount_ += 1;
    }
    return (flags & VornFlag::dir) != 0;
}

}  // namespace nuvra
