/*
 * Holds a scan's entries by id in fixed-size pages, then copies them into the store's columns.
 * reserve maps pages and hands out consecutive ids together with consecutive name bytes; put then
 * fills them without a lock, which works because each reservation covers slots and bytes of its
 * own. Calls to reserve and to keep must not overlap, and moveInto must wait for the last put,
 * since it gives pages back as it copies. Alternate names travel apart, in each writer's own
 * lists, until keep collects them.
 */
#include "scan/ScanColumns.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Fatal.h"
#include "base/MemoryPages.h"
#include "base/ParallelLoop.h"
#include "base/Utf8.h"
#include "index/ColumnBlock.h"

namespace nuvra {

namespace {

// The directories span the whole 32-bit range from the start: 2^32 / 2^17 = 32768 entry pages and
// 2^32 / 2 MiB = 2048 name pages, 278528 bytes with 8-byte pointers. reserve stops at the same
// limits, so it cannot run past them.
constexpr size_t kMaxEntryPages = (uint64_t{1} << 32) >> ScanColumns::entryPageShift;
constexpr size_t kMaxNamePages = (uint64_t{1} << 32) / ScanColumns::namePageBytes;
constexpr size_t kDirectoryBytes = (kMaxEntryPages + kMaxNamePages) * sizeof(char*);

// An entry page holds each column's slice for its ids, widest first, in the store's column order.
struct Slice {
    size_t offset;  // bytes from the page's start
    size_t width;   // bytes per entry
};
constexpr size_t N = ScanColumns::entriesPerPage;
// Four 4-byte columns fill the first 16 * N bytes and three 1-byte columns the last 3 * N. Any
// change here must keep the slices from overlapping and kEntryPageBytes equal to their sum.
constexpr Slice kNameOff{0, 4}, kParent{4 * N, 4}, kSizeC{8 * N, 4}, kMtime{12 * N, 4}, kFlags{16 * N, 1},
    kDepth{17 * N, 1}, kKind{18 * N, 1};
constexpr size_t kEntryPageBytes = 19 * N;

char* mapPages(size_t bytes) {
    void* pages = mapAnonymousPages(bytes);
    if (!pages) fatal("out of memory allocating scan pages");
    // Fewer faults while the scan fills them; the build gives them back by the page anyway.
    adviseHugePages(pages, bytes, bytes);
    return static_cast<char*>(pages);
}

// The slot is the id within its page: id 131075 is slot 3 of page 1, and its parent lies 4 *
// 131072 + 3 * 4 = 524300 bytes into that page. T must be as wide as the slice, or the value
// spills into the next slot.
template <typename T>
void store(char* page, Slice slice, uint32_t slot, T value) {
    std::memcpy(page + slice.offset + size_t{slot} * slice.width, &value, sizeof value);
}

}  // namespace

ScanColumns::~ScanColumns() { release(); }

// The source falls back to the root-only state, with null directories and no page counts, so its
// destructor unmaps nothing that now belongs here.
ScanColumns::ScanColumns(ScanColumns&& other) noexcept
    : count_(std::exchange(other.count_, 1)),
      nameBytes_(std::exchange(other.nameBytes_, 0)),
      entryPages_(std::exchange(other.entryPages_, nullptr)),
      namePages_(std::exchange(other.namePages_, nullptr)),
      entryPageCount_(std::exchange(other.entryPageCount_, 0)),
      namePageCount_(std::exchange(other.namePageCount_, 0)),
      alternates_(std::exchange(other.alternates_, {})),
      appendWriter_(std::move(other.appendWriter_)) {}

ScanColumns& ScanColumns::operator=(ScanColumns&& other) noexcept {
    // Without this test, assigning an object to itself would unmap the very pages it is about to
    // take.
    if (this != &other) {
        release();
        count_ = std::exchange(other.count_, 1);
        nameBytes_ = std::exchange(other.nameBytes_, 0);
        entryPages_ = std::exchange(other.entryPages_, nullptr);
        namePages_ = std::exchange(other.namePages_, nullptr);
        entryPageCount_ = std::exchange(other.entryPageCount_, 0);
        namePageCount_ = std::exchange(other.namePageCount_, 0);
        alternates_ = std::exchange(other.alternates_, {});
        appendWriter_ = std::move(other.appendWriter_);
    }
    return *this;
}

// The pages go before the directory that holds their addresses. The alternates are left alone, so
// takeAlternates still works after moveInto.
void ScanColumns::release() {
    for (size_t p = 0; p < entryPageCount_; ++p) unmapAnonymousPages(entryPages_[p], kEntryPageBytes);
    for (size_t p = 0; p < namePageCount_; ++p) unmapAnonymousPages(namePages_[p], namePageBytes);
    if (entryPages_) unmapAnonymousPages(entryPages_, kDirectoryBytes);
    entryPages_ = namePages_ = nullptr;
    entryPageCount_ = namePageCount_ = 0;
    count_ = 1;
    nameBytes_ = 0;
}

ScanColumns::Reservation ScanColumns::reserve(uint32_t entries, uint64_t nameBytes) {
    const uint64_t endId = static_cast<uint64_t>(count_) + entries;
    // endId is one past the last id, so the highest id ever handed out is 0xFFFFFFFD.
    if (endId >= uint64_t{0xFFFFFFFF}) fatal("scan found more entries than 32-bit ids can number");
    const uint64_t endName = nameBytes_ + nameBytes;
    if (endName > uint64_t{0xFFFFFFFF}) fatal("names of the index exceed 4 GiB");
    if (!entryPages_) {
        entryPages_ = reinterpret_cast<char**>(mapPages(kDirectoryBytes));
        // Both directories share one mapping, which is why release unmaps only entryPages_.
        namePages_ = entryPages_ + kMaxEntryPages;
    }
    while (entryPageCount_ * entriesPerPage < endId) entryPages_[entryPageCount_++] = mapPages(kEntryPageBytes);
    while (namePageCount_ * namePageBytes < endName) namePages_[namePageCount_++] = mapPages(namePageBytes);
    // Built before the counters advance: a first call for 3 entries and 10 name bytes returns id 1
    // and byte 0, and leaves count_ at 4 and nameBytes_ at 10.
    Reservation reserved{static_cast<uint32_t>(count_), nameBytes_};
    count_ = static_cast<int64_t>(endId);
    nameBytes_ = endName;
    return reserved;
}

void ScanColumns::Writer::put(ScanColumns& columns, uint32_t id, uint64_t nameAt, const ScanEntry& entry,
                              std::string_view name) {
    char* page = columns.entryPage(id);
    const uint32_t slot = id & (entriesPerPage - 1);
    store(page, kNameOff, slot, static_cast<uint32_t>(nameAt));
    store(page, kParent, slot, entry.parent);
    store(page, kSizeC, slot, entry.sizeC);
    store(page, kMtime, slot, entry.mtime);
    store(page, kFlags, slot, entry.flags);
    store(page, kDepth, slot, entry.depth);
    store(page, kKind, slot, entry.kind);
    // A name may straddle two name pages.
    for (size_t done = 0; done < name.size();) {
        const uint64_t at = nameAt + done;
        const size_t within = static_cast<size_t>(at % namePageBytes);
        // Takes what still fits in the current page: 5 bytes at offset 2097150 put 2 at the end of
        // page 0 and 3 at the start of page 1.
        const size_t piece = std::min(name.size() - done, namePageBytes - within);
        std::memcpy(columns.namePages_[at / namePageBytes] + within, name.data() + done, piece);
        done += piece;
    }
    if (isAscii(name)) return;
    const int produced = altNames_.compute(name);
    for (int k = 0; k < produced; ++k) {
        const std::string& key = k == 0 ? altNames_.first() : altNames_.second();
        // An id with two alternates is listed twice in a row. The keys sit end to end in bytes, so
        // lengths is what separates them.
        alternates_.owners.push_back(id);
        alternates_.lengths.push_back(static_cast<uint32_t>(key.size()));
        alternates_.bytes.append(key);
    }
}

// The exchange empties the writer, so keeping it a second time adds nothing.
void ScanColumns::keep(Writer& writer) {
    if (!writer.alternates_.owners.empty()) alternates_.push_back(std::exchange(writer.alternates_, {}));
}

uint32_t ScanColumns::append(const ScanEntry& entry, std::string_view name) {
    const Reservation reserved = reserve(1, name.size());
    appendWriter_.put(*this, reserved.firstId, reserved.firstNameByte, entry, name);
    return reserved.firstId;
}

// Slot 0 is copied along with the rest of the first page, so the caller must fill in the root
// after this call, not before.
void ScanColumns::moveInto(const Destination& to) {
    const auto count = static_cast<size_t>(count_);
    const std::pair<char*, Slice> columns[] = {
        {reinterpret_cast<char*>(to.nameOff), kNameOff}, {reinterpret_cast<char*>(to.parent), kParent},
        {reinterpret_cast<char*>(to.sizeC), kSizeC},     {reinterpret_cast<char*>(to.mtime), kMtime},
        {reinterpret_cast<char*>(to.flags), kFlags},     {reinterpret_cast<char*>(to.depth), kDepth},
        {reinterpret_cast<char*>(to.kind), kKind},
    };
    // Column by column, so that only the column being filled has a partly used huge page.
    for (const auto& [destination, slice] : columns) {
        concurrentPerform(entryPageCount_, [&](size_t p) {
            const size_t first = p * entriesPerPage;
            if (first >= count) return;
            const size_t bytes = std::min<size_t>(entriesPerPage, count - first) * slice.width;
            char* source = entryPages_[p] + slice.offset;
            std::memcpy(destination + first * slice.width, source, bytes);
            // Gives back the whole slice, even where the last page is only partly used; the
            // address range stays mapped until release.
            discardAnonymousPages(source, entriesPerPage * slice.width);
        });
    }
    concurrentPerform(namePageCount_, [&](size_t p) {
        const uint64_t first = p * namePageBytes;
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(namePageBytes, nameBytes_ - first));
        std::memcpy(to.names + first, namePages_[p], bytes);
        unmapAnonymousPages(namePages_[p], namePageBytes);
        namePages_[p] = nullptr;
    });
    // The name pages are already unmapped and their pointers null, so release must not go through
    // them again.
    namePageCount_ = 0;
    release();
}

std::vector<ScanAlternates> ScanColumns::takeAlternates() {
    keep(appendWriter_);
    return std::exchange(alternates_, {});
}

}  // namespace nuvra
