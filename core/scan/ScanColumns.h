#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/AltNames.h"

namespace nuvra {

// One entry's fixed-width fields, as the store keeps them.
struct ScanEntry {
    uint32_t parent = 0;
    uint32_t sizeC = 0;  // compressed size
    uint32_t mtime = 0;
    uint8_t flags = 0;
    uint8_t depth = 0;
    uint8_t kind = 0;
};

// The alternate names one writer produced, in the order it wrote its entries.
struct ScanAlternates {
    std::vector<uint32_t> owners;
    std::vector<uint32_t> lengths;
    std::string bytes;
};

// A scan's entries placed by id as they are found, in the store's own layout: each id and the bytes
// of its name are handed out together, so the name arena is already in id order and an entry's
// offset into it is known before the scan ends. The store is then a copy of these pages, each given
// back as soon as it is copied: the index is never held twice. (Per-thread buffers merged after the
// scan held it twice at the build's peak, 1.86x the finished store at 5,000,000 entries.)
//
// Pages come from the system directly, not the C heap, so what the build gives back leaves at once.
// Ids within one writer's batches increase, so each writer's alternates come out ordered by owner.
class ScanColumns {
public:
    // 2^17 entries, 2.4 MB of columns, per entry page; names in pages of 2 MiB.
    static constexpr uint32_t entryPageShift = 17;
    static constexpr uint32_t entriesPerPage = uint32_t{1} << entryPageShift;
    static constexpr size_t namePageBytes = size_t{2} << 20;

    // Holds the root only: id 0, with an empty name.
    ScanColumns() = default;
    ~ScanColumns();
    ScanColumns(ScanColumns&& other) noexcept;
    ScanColumns& operator=(ScanColumns&& other) noexcept;
    ScanColumns(const ScanColumns&) = delete;
    ScanColumns& operator=(const ScanColumns&) = delete;

    // Ids handed out so far, the root included, and the name bytes reserved for them.
    int64_t count() const { return count_; }
    uint64_t nameBytes() const { return nameBytes_; }

    struct Reservation {
        uint32_t firstId = 0;
        uint64_t firstNameByte = 0;
    };
    // The next `entries` ids and `nameBytes` bytes of names, with the pages to hold them. Callers
    // serialize reservations; ids or names beyond what 32 bits address are fatal.
    Reservation reserve(uint32_t entries, uint64_t nameBytes);

    // What one thread writes with: entries it reserved, and the alternate names of the non-ASCII ones,
    // computed here while the name is at hand. Holds its scratch across entries.
    class Writer {
    public:
        void put(ScanColumns& columns, uint32_t id, uint64_t nameAt, const ScanEntry& entry, std::string_view name);

    private:
        friend class ScanColumns;
        AltNames altNames_;
        ScanAlternates alternates_;
    };
    // Takes a writer's alternates once it has written its last entry; callers serialize it.
    void keep(Writer& writer);

    // One entry with the next id, for a caller that writes from one thread; returns the id.
    uint32_t append(const ScanEntry& entry, std::string_view name);

    // Where the build wants the entries: the six fixed-width columns and the name offsets, count()
    // slots each (the root's included, left for the caller), and the names, nameBytes() of them.
    struct Destination {
        uint32_t* nameOff;
        uint32_t* parent;
        uint32_t* sizeC;
        uint32_t* mtime;
        uint8_t* flags;
        uint8_t* depth;
        uint8_t* kind;
        char* names;
    };
    // Copies every entry into `to`, one column at a time, each page's part given back once copied,
    // so the pages and the destination together hold about one index at any moment. Leaves the
    // root-only state behind.
    void moveInto(const Destination& to);
    // The alternates of every writer kept so far, each ordered by owner.
    std::vector<ScanAlternates> takeAlternates();

private:
    void release();
    char* entryPage(uint32_t id) const { return entryPages_[id >> entryPageShift]; }

    int64_t count_ = 1;
    uint64_t nameBytes_ = 0;
    // Fixed directories of page pointers, mapped at the first reservation: a reservation adds pages
    // while other threads write through the directory, so it never moves.
    char** entryPages_ = nullptr;
    char** namePages_ = nullptr;
    size_t entryPageCount_ = 0;
    size_t namePageCount_ = 0;
    std::vector<ScanAlternates> alternates_;
    Writer appendWriter_;
};

}  // namespace nuvra
