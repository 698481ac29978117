#include "index/IndexStore.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/MemoryPages.h"
#include "base/Utf8.h"
#include "index/ColumnBlock.h"

namespace nuvra {

IndexStore::IndexStore(std::string rootPath, bool caseSensitiveNames, uint64_t configFingerprint)
    : rootPath_(std::move(rootPath)), caseSensitiveNames_(caseSensitiveNames), configFingerprint_(configFingerprint) {}

IndexStore::~IndexStore() {
    static_assert(
        [] {
            size_t k = 0;
            return std::apply([&](auto... column) { return ((column.index == k++) && ...); }, columns_);
        }(),
        "the column table's indexes are its positions");
    forEachColumn([this](auto* column, const ColumnExtent&) {
        if (!borrowed(column)) freeBlock(column);
    });
    freeBlock(table_);
}

void IndexStore::ownColumns() {
    if (!mapping_) return;
    // Copies first, without the lock (a null for a column that is already the store's own) ...
    std::vector<void*> copies;
    forEachColumn([&](auto* column, const ColumnExtent& extent) {
        using T = std::remove_pointer_t<decltype(column)>;
        T* copy = nullptr;
        if (borrowed(column)) {
            copy = allocateBlock<T>(static_cast<int64_t>(extent.capacity));
            nuvra::adviseHugePages(copy, extent.filled * sizeof(T), extent.capacity * sizeof(T));
            // Piece by piece, each piece of the file's pages given back once copied, so the copy does
            // not hold the index twice (resident memory at start went to twice the file's size). A
            // search reading a piece given back maps it again from the file, unchanged.
            constexpr size_t kPieceBytes = size_t{1} << 20;
            const size_t bytes = extent.filled * sizeof(T);
            for (size_t at = 0; at < bytes; at += kPieceBytes) {
                const size_t piece = std::min(kPieceBytes, bytes - at);
                std::memcpy(reinterpret_cast<char*>(copy) + at, reinterpret_cast<const char*>(column) + at, piece);
                releaseMappedFilePages(const_cast<char*>(reinterpret_cast<const char*>(column)) + at, piece);
            }
        }
        copies.push_back(copy);
    });
    // ... then the switch under it.
    write([&] {
        size_t k = 0;
        forEachColumn([&](auto*& column, const ColumnExtent&) {
            if (void* copy = copies[k++]) column = static_cast<std::remove_reference_t<decltype(column)>>(copy);
        });
    });
    // No column points into the mapping any more, and readers only reach columns under the lock.
    mapping_.reset();
    mappingLength_ = 0;
}

bool IndexStore::borrowed(const void* column) const {
    const auto* start = static_cast<const char*>(mapping_.get());
    const auto* at = static_cast<const char*>(column);
    return start != nullptr && at >= start && at < start + mappingLength_;
}

void IndexStore::reserveColumns(int64_t capacity, int64_t namesCapacity, int64_t altCapacity,
                                int64_t altNamesCapacity) {
    if (capacity > int64_t{0xFFFFFFFF} || namesCapacity > int64_t{0xFFFFFFFF} ||
        altCapacity > int64_t{0xFFFFFFFF} || altNamesCapacity > int64_t{0xFFFFFFFF})
        fatal("index exceeds 32-bit ids or arena offsets");
    capacity_ = capacity;
    namesCapacity_ = namesCapacity;
    altCapacity_ = altCapacity;
    altNamesCapacity_ = altNamesCapacity;
}

void IndexStore::allocateColumns(int64_t capacity, int64_t namesCapacity, int64_t altCapacity,
                                 int64_t altNamesCapacity) {
    reserveColumns(capacity, namesCapacity, altCapacity, altNamesCapacity);
    forEachColumn([](auto*& column, const ColumnExtent& extent) {
        column = allocateBlock<std::remove_reference_t<decltype(*column)>>(static_cast<int64_t>(extent.capacity));
    });
}

void IndexStore::adviseHugePages() {
    forEachColumn([](auto* column, const ColumnExtent& extent) {
        using T = std::remove_pointer_t<decltype(column)>;
        nuvra::adviseHugePages(column, extent.filled * sizeof(T), extent.capacity * sizeof(T));
    });
}

std::string IndexStore::name(uint32_t id) const { return repairUtf8(nameBytes(id)); }

std::string IndexStore::path(uint32_t id) const {
    std::string bytes = pathBytes(id);
    if (isAscii(bytes)) return bytes;
    return repairUtf8(bytes);
}

std::string IndexStore::pathBytes(uint32_t id) const {
    if (id == 0) return rootPath_;
    // Two walks up the parent chain: one to size the path, one to write it from its end backwards,
    // so no chain of ids has to be kept.
    size_t prefix = rootPath_ == "/" ? 0 : rootPath_.size();
    size_t total = prefix;
    for (uint32_t current = id; current != 0; current = parent_[current])
        total += 1 + (nameOff_[current + 1] - nameOff_[current]);

    std::string bytes(total, '/');
    bytes.replace(0, prefix, rootPath_, 0, prefix);
    size_t end = total;
    for (uint32_t current = id; current != 0; current = parent_[current]) {
        std::string_view component = nameBytes(current);
        end -= component.size();
        bytes.replace(end, component.size(), component);
        end -= 1;  // the slash already in place
    }
    return bytes;
}

uint32_t IndexStore::encodeSize(uint64_t bytes) {
    if (bytes < (uint64_t{1} << 31)) return static_cast<uint32_t>(bytes);
    uint64_t units = bytes >> 12;
    if (units > 0x7FFFFFFF) units = 0x7FFFFFFF;
    return 0x80000000u | static_cast<uint32_t>(units);
}

uint64_t IndexStore::decodeSize(uint32_t compressed) {
    if (compressed & 0x80000000u) return static_cast<uint64_t>(compressed & 0x7FFFFFFFu) << 12;
    return compressed;
}

uint32_t IndexStore::clampTime(int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(seconds);
}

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
    return 19 * capacity_ + 4 + namesCapacity_ + 4 * (altCapacity_ + 1) + 4 * altCapacity_ + altNamesCapacity_ +
           4 * tableCapacity_;
}

}  // namespace nuvra
