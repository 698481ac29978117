/*
 * Manages the memory of the index columns and turns their compact values back into names, paths
 * and sizes. An entry's id is its position in several parallel arrays; its name is a slice of one
 * shared character block, and its parent id leads up to the root, id 0. The columns are either
 * heap blocks or pointers into a mapped index file, and borrowed tells the two apart wherever
 * memory is freed or replaced. ownColumns moves a mapped store onto the heap.
 */
#include "IndexStore.h"

#include <cstring>
#include <initializer_list>

#include "ColumnBlock.h"
#include "Utf8.h"

namespace nuvra {

IndexStore::IndexStore(std::string rootPath, bool caseSensitiveNames, uint64_t configFingerprint)
    : rootPath_(std::move(rootPath)), caseSensitiveNames_(caseSensitiveNames), configFingerprint_(configFingerprint) {}

IndexStore::~IndexStore() {
    // Mapped columns are skipped because free accepts heap blocks alone. The mapping is a member,
    // so it outlives this loop and borrowed can still test against it.
    for (void* column : std::initializer_list<void*>{nameOff_, parent_, sizeC_, mtime_, flags_, depth_, kind_, names_,
                                                     altOff_, altOwner_, altNames_, table_})
        if (!borrowed(column)) freeBlock(column);
}

// Copies are made before the lock is taken, so readers wait just for the pointer swap. No other
// writer may run meanwhile, or its changes to the old columns would be lost.
void IndexStore::ownColumns() {
    if (!mapping_) return;
    const auto n = static_cast<size_t>(count_);
    const auto a = static_cast<size_t>(altCount_);
    const auto slots = static_cast<size_t>(capacity_);
    const auto altSlots = static_cast<size_t>(altCapacity_);
    // Allocates the full capacity but copies the filled part, leaving the rest uninitialized. The
    // advice comes before memcpy because the copy is what first touches the new pages.
    auto own = [this]<typename T>(T* column, size_t filled, size_t capacity) {
        if (!borrowed(column)) return column;
        T* copy = allocateBlock<T>(static_cast<int64_t>(capacity));
        nuvra::adviseHugePages(copy, filled * sizeof(T), capacity * sizeof(T));
        std::memcpy(copy, column, filled * sizeof(T));
        return copy;
    };
    // Offsets have one more element than entries, as a name ends where the next begins: 3 entries
    // need 4 offsets.
    uint32_t* nameOff = own(nameOff_, n + 1, slots + 1);
    uint32_t* parent = own(parent_, n, slots);
    uint32_t* sizeC = own(sizeC_, n, slots);
    uint32_t* mtime = own(mtime_, n, slots);
    uint8_t* flags = own(flags_, n, slots);
    uint8_t* depth = own(depth_, n, slots);
    uint8_t* kind = own(kind_, n, slots);
    char* names = own(names_, static_cast<size_t>(namesLen_), static_cast<size_t>(namesCapacity_));
    uint32_t* altOff = own(altOff_, a + 1, altSlots + 1);
    uint32_t* altOwner = own(altOwner_, a, altSlots);
    char* altNames = own(altNames_, static_cast<size_t>(altLen_), static_cast<size_t>(altNamesCapacity_));
    write([&] {
        nameOff_ = nameOff;
        parent_ = parent;
        sizeC_ = sizeC;
        mtime_ = mtime;
        flags_ = flags;
        depth_ = depth;
        kind_ = kind;
        names_ = names;
        altOff_ = altOff;
        altOwner_ = altOwner;
        altNames_ = altNames;
    });
    // No column points into the mapping any more, and readers only reach columns under the lock.
    mapping_.reset();
    mappingLength_ = 0;
}

// Without a mapping the answer is false for any pointer, and a null column is not borrowed either.
bool IndexStore::borrowed(const void* column) const {
    const auto* start = static_cast<const char*>(mapping_.get());
    const auto* at = static_cast<const char*>(column);
    return start != nullptr && at >= start && at < start + mappingLength_;
}

// Overwrites the column pointers without freeing them, so the store must not hold columns yet. The
// new blocks are uninitialized.
void IndexStore::allocateColumns(int64_t capacity, int64_t namesCapacity, int64_t altCapacity,
                                 int64_t altNamesCapacity) {
    // Ids and offsets are stored in 32 bits, and a larger capacity would make them wrap.
    if (capacity > int64_t{0xFFFFFFFF} || namesCapacity > int64_t{0xFFFFFFFF} ||
        altCapacity > int64_t{0xFFFFFFFF} || altNamesCapacity > int64_t{0xFFFFFFFF})
        fatal("index exceeds 32-bit ids or arena offsets");
    capacity_ = capacity;
    namesCapacity_ = namesCapacity;
    altCapacity_ = altCapacity;
    altNamesCapacity_ = altNamesCapacity;
    nameOff_ = allocateBlock<uint32_t>(capacity + 1);
    parent_ = allocateBlock<uint32_t>(capacity);
    sizeC_ = allocateBlock<uint32_t>(capacity);
    mtime_ = allocateBlock<uint32_t>(capacity);
    flags_ = allocateBlock<uint8_t>(capacity);
    depth_ = allocateBlock<uint8_t>(capacity);
    kind_ = allocateBlock<uint8_t>(capacity);
    names_ = allocateBlock<char>(namesCapacity);
    altOff_ = allocateBlock<uint32_t>(altCapacity + 1);
    altOwner_ = allocateBlock<uint32_t>(altCapacity);
    altNames_ = allocateBlock<char>(altNamesCapacity);
}

void IndexStore::adviseHugePages() const {
    const auto n = static_cast<size_t>(count_);
    const auto a = static_cast<size_t>(altCount_);
    const auto slots = static_cast<size_t>(capacity_);
    const auto altSlots = static_cast<size_t>(altCapacity_);
    // Each call passes the used bytes, then the reserved bytes; 4 is the width of a uint32_t. The
    // nuvra:: prefix is needed because this method hides the free function of the same name.
    nuvra::adviseHugePages(nameOff_, 4 * (n + 1), 4 * (slots + 1));
    for (const uint32_t* column : {parent_, sizeC_, mtime_}) nuvra::adviseHugePages(column, 4 * n, 4 * slots);
    for (const uint8_t* column : {flags_, depth_, kind_}) nuvra::adviseHugePages(column, n, slots);
    nuvra::adviseHugePages(names_, static_cast<size_t>(namesLen_), static_cast<size_t>(namesCapacity_));
    nuvra::adviseHugePages(altOff_, 4 * (a + 1), 4 * (altSlots + 1));
    nuvra::adviseHugePages(altOwner_, 4 * a, 4 * altSlots);
    nuvra::adviseHugePages(altNames_, static_cast<size_t>(altLen_), static_cast<size_t>(altNamesCapacity_));
}

std::string IndexStore::name(uint32_t id) const { return repairUtf8(nameBytes(id)); }

std::string IndexStore::path(uint32_t id) const {
    std::string bytes = pathBytes(id);
    if (isAscii(bytes)) return bytes;
    return repairUtf8(bytes);
}

// Both walks must see the same names and parents, so hold the read lock while a writer may run.
// The parent chain has to reach id 0, or the loops don't end.
std::string IndexStore::pathBytes(uint32_t id) const {
    if (id == 0) return rootPath_;
    // Two walks up the parent chain: one to size the path, one to write it from its end backwards,
    // so no chain of ids has to be kept.
    size_t prefix = rootPath_ == "/" ? 0 : rootPath_.size();
    // A root of "/" adds no prefix, so "etc" below it gives "/etc" and not "//etc". With root
    // "/home/u" and "docs/a.txt", the total is 7 + 5 + 6 = 18.
    size_t total = prefix;
    for (uint32_t current = id; current != 0; current = parent_[current])
        total += 1 + (nameOff_[current + 1] - nameOff_[current]);

    std::string bytes(total, '/');
    bytes.replace(0, prefix, rootPath_, 0, prefix);
    size_t end = total;
    // In that example "a.txt" goes to 13, "docs" to 8, and end stops at 7, the length of the
    // prefix.
    for (uint32_t current = id; current != 0; current = parent_[current]) {
        std::string_view component = nameBytes(current);
        end -= component.size();
        bytes.replace(end, component.size(), component);
        end -= 1;  // the slash already in place
    }
    return bytes;
}

// Sizes below 2 GiB are exact. Larger ones set the top bit and count 4096-byte units, rounded
// down: 5000000000 becomes 1220703 units and decodes to 4999999488. Encoded values still compare
// in size order, with ties among large sizes in the same unit.
uint32_t IndexStore::encodeSize(uint64_t bytes) {
    if (bytes < (uint64_t{1} << 31)) return static_cast<uint32_t>(bytes);
    uint64_t units = bytes >> 12;
    // Caps the units so they can't spill into the top bit; sizes from 8 TiB up share this value.
    if (units > 0x7FFFFFFF) units = 0x7FFFFFFF;
    return 0x80000000u | static_cast<uint32_t>(units);
}

uint64_t IndexStore::decodeSize(uint32_t compressed) {
    // Widening before the shift keeps the high bits that 32 bits would drop.
    if (compressed & 0x80000000u) return static_cast<uint64_t>(compressed & 0x7FFFFFFFu) << 12;
    return compressed;
}

// A plain cast would wrap, turning -1 into the latest time there is.
uint32_t IndexStore::clampTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

// Counts names, not slashes: "/a//b/" gives 2 and "/" gives 0. Counting stops at 255, the most a
// uint8_t holds.
uint8_t IndexStore::depthOf(std::string_view path) {
    unsigned components = 0;
    bool inComponent = false;
    for (char c : path) {
        if (c == '/') {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            if (++components == 255) return 255;
        }
    }
    return static_cast<uint8_t>(components);
}

int64_t IndexStore::allocatedBytes() const {
    // The 19 is four 4-byte columns plus three 1-byte ones per entry, and the 4 is the extra name
    // offset: a capacity of 1000 gives 19004 bytes before the names. A new column has to be added
    // here too.
    return 19 * capacity_ + 4 + namesCapacity_ + 4 * (altCapacity_ + 1) + 4 * altCapacity_ + altNamesCapacity_ +
           4 * tableCapacity_;
}

}  // namespace nuvra
