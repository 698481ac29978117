/*
 * Finds an entry by parent id and name in a hash table of entry ids with linear probing, and a
 * path by one such lookup per component. Building is split in two: makeHash only reads the store,
 * and installHash puts the result in place. Building, inserting and looking up must agree on the
 * hash and on case sensitivity, or entries become unreachable.
 */
#include "index/IndexStore.h"

#include "index/ColumnBlock.h"
#include "vorn_hash.h"

namespace nuvra {

int64_t IndexStore::tableCapacityFor(int64_t count) {
    // At most 80 % load after a bulk build; a small floor keeps tiny stores from rebuilding at once.
    if (5 * count < 4096) return 1024;
    // 1000 entries get 1250 slots. The floor covers up to 819 entries, which also stay below 80 %
    // of 1024.
    return 5 * count / 4;
}

std::pair<uint32_t*, int64_t> IndexStore::makeHash() const { return makeHashOfCapacity(tableCapacityFor(count_)); }

std::pair<uint32_t*, int64_t> IndexStore::makeHashOfCapacity(int64_t capacity) const {
    uint32_t* table = allocateBlock<uint32_t>(capacity);
    vorn_build_hash(table, static_cast<uint64_t>(capacity), parent_, names_, nameOff_, static_cast<uint64_t>(count_),
                    caseSensitiveNames_ ? 1 : 0);
    return {table, capacity};
}

// Takes ownership of the block and frees the old one. The table must cover the store as it stands,
// because tableUsed_ is set to the full entry count.
void IndexStore::installHash(std::pair<uint32_t*, int64_t> table) {
    freeBlock(table_);
    table_ = table.first;
    tableCapacity_ = table.second;
    tableUsed_ = count_;
}

void IndexStore::buildHash() { installHash(makeHash()); }

// Works on a given table so that one not yet installed can be filled too; counting the used slot
// is left to the caller. At least one slot must be empty, or the probe never ends.
void IndexStore::probeInsert(uint32_t* table, int64_t capacity, uint32_t id) const {
    std::string_view name = nameBytes(id);
    const auto slots = static_cast<uint64_t>(capacity);
    uint64_t slot = vorn_hash_slot(
        vorn_entry_hash(parent_[id], name.data(), static_cast<uint32_t>(name.size()), caseSensitiveNames_ ? 1 : 0),
        slots);
    while (table[slot] != noEntry)
        if (++slot == slots) slot = 0;
    table[slot] = id;
}

std::optional<uint32_t> IndexStore::lookup(uint32_t parent, std::string_view name) const {
    if (!table_ || tableCapacity_ == 0) return std::nullopt;
    int sensitive = caseSensitiveNames_ ? 1 : 0;
    auto length = static_cast<uint32_t>(name.size());
    uint64_t capacity = static_cast<uint64_t>(tableCapacity_);
    uint64_t slot = vorn_hash_slot(vorn_entry_hash(parent, name.data(), length, sensitive), capacity);
    // Only an empty slot ends the search. Deleted entries keep their slots and are stepped over,
    // so a live entry of the same name further along is still found.
    for (uint32_t candidate; (candidate = table_[slot]) != noEntry;) {
        if (parent_[candidate] == parent && (flags_[candidate] & VornFlag::deleted) == 0) {
            uint32_t start = nameOff_[candidate];
            if (vorn_name_equal(names_ + start, nameOff_[candidate + 1] - start, name.data(), length, sensitive))
                return candidate;
        }
        if (++slot == capacity) slot = 0;
    }
    return std::nullopt;
}

std::optional<uint32_t> IndexStore::resolve(std::string_view path) const {
    if (!table_ || tableCapacity_ == 0) return std::nullopt;
    std::string_view root = rootPath_;
    if (path.size() < root.size() || path.substr(0, root.size()) != root) return std::nullopt;
    // With root "/data", "/database" passes the prefix test but is refused here. Root "/" already
    // ends in the separator.
    if (root != "/" && path.size() != root.size() && path[root.size()] != '/') return std::nullopt;
    if (count_ == 0 || (flags_[0] & VornFlag::deleted)) return std::nullopt;

    uint32_t current = 0;
    size_t i = root.size();
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        // Checked only before descending, so repeated or trailing slashes are ignored, even after
        // a file.
        if ((flags_[current] & VornFlag::dir) == 0) return std::nullopt;
        auto child = lookup(current, path.substr(i, end - i));
        if (!child) return std::nullopt;
        current = *child;
        i = end;
    }
    return current;
}

}  // namespace nuvra
