#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "index/AltNames.h"
#include "index/EntryAttrs.h"
#include "index/VornFlag.h"

namespace nuvra {

class IndexConfig;
struct ScanOutput;

// What a column's length follows: the entries, the name arena, the alternate names or their arena.
enum class ColumnSpan : uint8_t { entries, names, alternates, alternateNames };

// One column as the store iterates it, sizes in elements.
struct ColumnExtent {
    ColumnSpan span;
    size_t index;       // position in the store's column table, which is the index file's order
    size_t extraSlots;  // 1 for an offset column: its last slot closes the last item's bytes
    size_t filled;
    size_t capacity;
};

// What an index file's checksum says of its bytes; `absent` for a file written before files carried one.
enum class IndexChecksum { sound, damaged, absent };

// Why a save failed: a system call's errno (`io`), or less free space than twice the file (`noSpace`).
// The previous index file is untouched and no temporary file is left behind either way.
class IndexPersistenceError : public std::runtime_error {
public:
    enum class Kind { io, noSpace };

    static IndexPersistenceError io(int32_t code);
    static IndexPersistenceError noSpace();

    Kind kind() const { return kind_; }
    int32_t code() const { return code_; }  // errno for `io`, 0 for `noSpace`

private:
    IndexPersistenceError(Kind kind, int32_t code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    Kind kind_;
    int32_t code_;
};

// The whole index of one root as parallel columns addressed by 32-bit entry ids.
//
// Invariants every user relies on:
// - ids are dense, 0 ..< count; id 0 is the root (empty name, parent 0, flags exactly `dir`, kind folder);
// - parent[id] < id for every id > 0, so one forward pass sees parents before children;
// - entries are never moved or reused while the store lives: a removed entry keeps its slot with
//   `deleted` set until compaction builds a new store;
// - altOwner is non-decreasing, so the alternate names of one entry form one contiguous run;
// - name and alternate-name arenas stay below 4 GiB (32-bit offsets); exceeding that is fatal.
//
// Nothing here is atomic: callers hold the read lock (`read`) to look and the write lock (`write`) to
// change anything. Growth reallocates the columns, so no column pointer may outlive a lock release.
class IndexStore {
public:
    ~IndexStore();
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;

    // Builds a store from a finished scan; `config` must be the configuration the scan ran with.
    // The output's pages are given back as they are copied. The lookup table is not built here (see buildHash). Name
    // comparison follows the root's volume unless `caseSensitiveNames` overrides it.
    static std::shared_ptr<IndexStore> build(ScanOutput&& scan, const IndexConfig& config,
                                             std::optional<bool> caseSensitiveNames = std::nullopt);

    template <typename Body>
    decltype(auto) read(Body&& body) const {
        std::shared_lock lock(rwlock_);
        return std::forward<Body>(body)();
    }
    template <typename Body>
    decltype(auto) write(Body&& body) {
        std::unique_lock lock(rwlock_);
        return std::forward<Body>(body)();
    }

    // Entry accessors; the caller holds at least the read lock.
    bool isLive(uint32_t id) const { return (flags_[id] & VornFlag::deleted) == 0; }
    std::string_view nameBytes(uint32_t id) const {
        return {names_ + nameOff_[id], static_cast<size_t>(nameOff_[id + 1] - nameOff_[id])};
    }
    std::string name(uint32_t id) const;  // invalid UTF-8 repaired with U+FFFD
    // The last known path, deleted or not, with invalid UTF-8 repaired for display.
    std::string path(uint32_t id) const;
    // The same path as the file system spells it: Linux names may hold any bytes but "/" and NUL, and
    // only these bytes open the file again.
    std::string pathBytes(uint32_t id) const;
    std::string parentPath(uint32_t id) const { return path(parent_[id]); }
    uint64_t size(uint32_t id) const { return decodeSize(sizeC_[id]); }
    int64_t modified(uint32_t id) const { return static_cast<int64_t>(mtime_[id]); }  // seconds since 1970

    // Sizes from 2^31 bytes on are kept in 4 KiB units with the top bit as the marker.
    static uint32_t encodeSize(uint64_t bytes);
    static uint64_t decodeSize(uint32_t compressed);
    // Seconds since 1970 clamped to what 32 unsigned bits hold.
    static uint32_t clampTime(int64_t seconds);

    // Name lookup table.
    bool hashReady() const { return table_ != nullptr; }
    std::pair<uint32_t*, int64_t> makeHash() const;  // new table and its capacity, not installed
    void buildHash();                                // makeHash and install it
    void installHash(std::pair<uint32_t*, int64_t> table);
    static int64_t tableCapacityFor(int64_t count);
    std::optional<uint32_t> lookup(uint32_t parent, std::string_view name) const;
    std::optional<uint32_t> resolve(std::string_view pathBytes) const;

    int64_t allocatedBytes() const;

    // Room for a write-locked section of insertions, made beforehand under the read lock only. Growing
    // the columns of a million entries (a copy into fresh memory) and rebuilding the lookup table each
    // take about a tenth of a second, too long to keep searches waiting; made here, they leave the
    // write lock only the entries changed since and an exchange of pointers.
    class PreparedRoom {
    public:
        PreparedRoom() = default;
        PreparedRoom(PreparedRoom&& other) noexcept : blocks_(std::exchange(other.blocks_, {})) {}
        PreparedRoom& operator=(PreparedRoom&& other) noexcept {
            std::swap(blocks_, other.blocks_);
            return *this;
        }
        ~PreparedRoom();
        // What the prepared blocks hold; 0 for a part that is not replaced.
        int64_t capacity() const { return blocks_.capacity; }
        int64_t namesCapacity() const { return blocks_.namesCapacity; }
        int64_t tableCapacity() const { return blocks_.tableCapacity; }

    private:
        friend class IndexStore;
        struct Blocks {
            std::vector<void*> columns;  // by column table index; null for a column not replaced
            uint32_t* table = nullptr;
            int64_t capacity = 0;
            int64_t namesCapacity = 0;
            int64_t tableCapacity = 0;
            // The store as it was copied.
            int64_t count = 0;
            int64_t namesLen = 0;
            uint64_t rewrites = 0;
            uint32_t deletedCount = 0;
        };
        Blocks blocks_;
    };
    // Read lock. For a section that inserts at most `moreEntries` entries with `moreNameBytes` name
    // bytes in all: absent when the store has room for them already; otherwise grown copies of the
    // columns and the name arena, and a lookup table kept below 85 % load, for whichever would
    // otherwise grow or be rebuilt during the section. (No table is prepared while there is none.)
    std::optional<PreparedRoom> prepareRoom(int64_t moreEntries, int64_t moreNameBytes) const;
    // Write lock: brings the prepared blocks up to date with what changed since and installs them;
    // `room` is left holding the blocks they replaced, to be freed once the lock is released. A part
    // that no longer fits (many entries inserted meanwhile) is left out.
    void installRoom(PreparedRoom& room);

    // Mutation in place; the caller holds the write lock and bumps `version` itself. Preconditions
    // (a live folder as parent, ids below count) are checked, and a violation stops the process.
    // `name` is stored as given: on Linux, exactly the bytes the file system returned.
    // Returns the new entry's id.
    uint32_t insert(uint32_t parent, std::string_view name, const EntryAttrs& attrs);
    // Returns the id that now describes the path: `id`, or a new entry when the type changed (the old
    // one is then deleted; its children are left for the caller's sweep).
    uint32_t update(uint32_t id, std::string_view name, const EntryAttrs& attrs);
    // Marks the entry deleted; returns whether it is a folder, so the caller knows a sweep is due.
    bool remove(uint32_t id);

    // The index file. `save` takes the read lock; `saveLocked` expects the caller to hold it. Both
    // throw IndexPersistenceError; the target's folder is created (mode 0700) when missing. The file
    // (mode 0600) is written as NAME.tmp.PID, synced and renamed over NAME, so NAME is always a whole
    // index; only a process killed mid-save leaves its NAME.tmp.PID behind.
    void save(const std::string& to) const;
    void saveLocked(const std::string& to) const;
    // Absent for a missing, unreadable, foreign or outdated file, or one whose damage breaks its
    // structure. The new store has version 0 and no lookup table. Damage that leaves the structure
    // whole (a changed name, date or parent) is found by verifyChecksum, which a load leaves for later
    // so that the store answers first.
    static std::shared_ptr<IndexStore> load(const std::string& from);
    // The same from the file's bytes already in memory.
    static std::shared_ptr<IndexStore> loadBytes(std::string_view file);
    // The same store, searchable sooner: its columns are the file's own pages, mapped copy-on-write,
    // so nothing is copied or zeroed before it is validated. A column the file leaves misaligned for
    // its type is copied. Until `ownColumns` the store may be read but not changed: a process that
    // searches once never calls it, a long-lived one calls it before the first change. The file must
    // not be shrunk in place meanwhile (saves replace it by rename, so they never do).
    static std::shared_ptr<IndexStore> loadMapped(const std::string& from);
    // Copies the columns still in the file's mapping into blocks of the store's own, with the spare
    // capacity of `load`, and lets the mapping go. The caller must be the store's only writer: the
    // copy is made without a lock (searches go on) and only the switch takes the write lock.
    void ownColumns();
    bool ownsColumns() const { return mapping_ == nullptr; }
    // Whether a whole index file's bytes are the ones its save wrote, by the checksum they carry. Reads
    // every byte (2.5 ms for the 43.6 MB of 1,000,000 entries, bench_persistence BM_Checksum).
    static IndexChecksum verifyChecksum(std::string_view file);
    // The file a `loadMapped` store was read from, for verifyChecksum: whoever holds `mapping` can read
    // `bytes` on after ownColumns has let the store's own share go. Empty for any other store.
    struct LoadedFile {
        std::shared_ptr<void> mapping;
        std::string_view bytes;
    };
    LoadedFile loadedFile() const;
    // The exact size in bytes `save` writes.
    int64_t fileLength() const;

    // Compaction. `sweep` marks deleted every live entry below a deleted folder (write lock) and returns
    // how many it marked; `compacted` builds a new store of the live entries with dense ids (read lock).
    uint32_t sweep();
    bool needsCompaction() const;
    std::shared_ptr<IndexStore> compacted() const;

    // Header fields.
    const std::string& rootPath() const { return rootPath_; }
    bool caseSensitiveNames() const { return caseSensitiveNames_; }
    int64_t count() const { return count_; }
    int64_t namesLen() const { return namesLen_; }
    int64_t altCount() const { return altCount_; }
    int64_t altLen() const { return altLen_; }
    int64_t capacity() const { return capacity_; }
    int64_t namesCapacity() const { return namesCapacity_; }
    int64_t altCapacity() const { return altCapacity_; }
    int64_t altNamesCapacity() const { return altNamesCapacity_; }
    uint64_t configFingerprint() const { return configFingerprint_; }
    int64_t tableCapacity() const { return tableCapacity_; }
    int64_t tableUsed() const { return tableUsed_; }

    // Fields the maintenance code writes (under the write lock once the store is shared).
    uint32_t homeIndex() const { return homeIndex_; }
    void setHomeIndex(uint32_t id) { homeIndex_ = id; }
    uint32_t deletedCount() const { return deletedCount_; }
    void setDeletedCount(uint32_t n) { deletedCount_ = n; }
    int64_t liveCount() const { return liveCount_; }
    void setLiveCount(int64_t n) { liveCount_ = n; }
    uint64_t version() const { return version_; }
    void setVersion(uint64_t v) { version_ = v; }
    uint64_t lastEventId() const { return lastEventId_; }
    void setLastEventId(uint64_t id) { lastEventId_ = id; }
    uint64_t scanFinishedAt() const { return scanFinishedAt_; }
    void setScanFinishedAt(uint64_t seconds) { scanFinishedAt_ = seconds; }
    // The file system UUID of the root's device; a saved index is loaded only on the same volume.
    const std::string& volumeId() const { return volumeId_; }
    void setVolumeId(std::string uuid) { volumeId_ = std::move(uuid); }
    // What a start needs to catch up with the disk without a scan: the root folder's file id (0 when
    // unknown), so a root replaced meanwhile is told from one that changed, and the file systems
    // mounted below the root when the store last looked, since an unmount leaves no other trace.
    uint64_t rootFileId() const { return rootFileId_; }
    void setRootFileId(uint64_t id) { rootFileId_ = id; }
    const std::vector<std::string>& mountPoints() const { return mountPoints_; }
    void setMountPoints(std::vector<std::string> points) { mountPoints_ = std::move(points); }
    // Whether the store came from a file written before those two were kept.
    bool fromEarlierFormat() const { return fromEarlierFormat_; }

    // Rewrites an entry's flag byte; the change applier uses it to pass new inherited bits down.
    void setFlags(uint32_t id, uint8_t flags) {
        flags_[id] = flags;
        ++rewrites_;
    }

    // Raw columns for the kernels and the search engine.
    const uint32_t* nameOff() const { return nameOff_; }
    const uint32_t* parent() const { return parent_; }
    const uint32_t* sizeC() const { return sizeC_; }
    const uint32_t* mtime() const { return mtime_; }
    const uint8_t* flags() const { return flags_; }
    const uint8_t* depth() const { return depth_; }
    const uint8_t* kind() const { return kind_; }
    const char* names() const { return names_; }
    const uint32_t* altOff() const { return altOff_; }
    const uint32_t* altOwner() const { return altOwner_; }
    const char* altNames() const { return altNames_; }
    const uint32_t* table() const { return table_; }

    // Number of path components of an absolute path, capped at 255: the depth of its entry.
    static uint8_t depthOf(std::string_view path);

private:
    IndexStore(std::string rootPath, bool caseSensitiveNames, uint64_t configFingerprint);
    // Sets the capacities (fatal beyond 32-bit ids or offsets); allocateColumns also allocates the blocks.
    void reserveColumns(int64_t capacity, int64_t namesCapacity, int64_t altCapacity, int64_t altNamesCapacity);
    void allocateColumns(int64_t capacity, int64_t namesCapacity, int64_t altCapacity, int64_t altNamesCapacity);
    // Calls body(column, extent) for every column in the table's order, with `column` the member
    // pointer itself.
    template <typename Body>
    void forEachColumn(Body&& body) {
        std::apply([&](auto... column) { (body(this->*column.member, extentOf(column)), ...); }, columns_);
    }
    template <typename Body>
    void forEachColumn(Body&& body) const {
        std::apply([&](auto... column) { (body(this->*column.member, extentOf(column)), ...); }, columns_);
    }
    // Calls body(toColumn, fromColumn, extent of `from`) for every column of two stores.
    template <typename Body>
    static void forEachColumnPair(IndexStore& to, const IndexStore& from, Body&& body) {
        std::apply([&](auto... column) { (body(to.*column.member, from.*column.member, from.extentOf(column)), ...); },
                   columns_);
    }
    template <typename Column>
    ColumnExtent extentOf(Column) const {
        const auto [filled, capacity] = spanSizes(Column::span);
        return ColumnExtent{Column::span, Column::index, Column::extraSlots, filled + Column::extraSlots,
                            capacity + Column::extraSlots};
    }
    std::pair<size_t, size_t> spanSizes(ColumnSpan span) const {
        switch (span) {
            case ColumnSpan::entries:
                return {static_cast<size_t>(count_), static_cast<size_t>(capacity_)};
            case ColumnSpan::names:
                return {static_cast<size_t>(namesLen_), static_cast<size_t>(namesCapacity_)};
            case ColumnSpan::alternates:
                return {static_cast<size_t>(altCount_), static_cast<size_t>(altCapacity_)};
            case ColumnSpan::alternateNames:
                return {static_cast<size_t>(altLen_), static_cast<size_t>(altNamesCapacity_)};
        }
        return {0, 0};
    }
    // Huge-page advice over the columns' filled part, given before a load or a build fills them.
    void adviseHugePages();
    // Where a load takes the body of an index file from, one section after the other: `read` copies the
    // next section into a column and returns false when the file cannot give it; `borrow`, when set,
    // may instead hand out the next section where it lies (null: read it).
    struct SectionSource {
        std::function<bool(void* into, uint64_t bytes)> read;
        std::function<char*(uint64_t bytes, size_t alignment)> borrow;
        std::shared_ptr<void> mapping;  // what `borrow` lends from: the store keeps it
        size_t mappingLength = 0;
    };
    // Builds a store from an accepted file header and the body's sections in file order.
    static std::shared_ptr<IndexStore> loadSections(const char* header, const SectionSource& source);
    // Whether a column lies in the file mapping of a `loadMapped` store rather than in its own block.
    bool borrowed(const void* column) const;
    // Grows every column of `span` to `capacity` (plus an offset column's extra slot) in place.
    void growSpan(ColumnSpan span, int64_t capacity);
    int64_t& spanCapacity(ColumnSpan span);
    void ensureEntries();
    void ensureNames(uint64_t length);
    void appendAlt(std::string_view key, uint32_t owner);
    void tableInsert(uint32_t id);
    void probeInsert(uint32_t* table, int64_t capacity, uint32_t id) const;
    std::pair<uint32_t*, int64_t> makeHashOfCapacity(int64_t capacity) const;
    uint8_t inheritedFrom(uint32_t parent) const;

    std::string rootPath_;
    bool caseSensitiveNames_ = true;
    int64_t count_ = 0;
    int64_t namesLen_ = 0;
    int64_t altCount_ = 0;
    int64_t altLen_ = 0;
    int64_t capacity_ = 0;
    int64_t namesCapacity_ = 0;
    int64_t altCapacity_ = 0;
    int64_t altNamesCapacity_ = 0;
    uint64_t configFingerprint_ = 0;
    uint32_t homeIndex_ = noEntry;
    uint32_t deletedCount_ = 0;
    int64_t liveCount_ = 0;
    uint64_t version_ = 0;
    uint64_t lastEventId_ = 0;
    uint64_t scanFinishedAt_ = 0;
    std::string volumeId_;
    uint64_t rootFileId_ = 0;
    std::vector<std::string> mountPoints_;
    bool fromEarlierFormat_ = false;

    uint32_t* nameOff_ = nullptr;  // capacity + 1 slots
    uint32_t* parent_ = nullptr;
    uint32_t* sizeC_ = nullptr;
    uint32_t* mtime_ = nullptr;
    uint8_t* flags_ = nullptr;
    uint8_t* depth_ = nullptr;
    uint8_t* kind_ = nullptr;
    char* names_ = nullptr;
    uint32_t* altOff_ = nullptr;  // altCapacity + 1 slots
    uint32_t* altOwner_ = nullptr;
    char* altNames_ = nullptr;
    uint32_t* table_ = nullptr;
    int64_t tableCapacity_ = 0;
    int64_t tableUsed_ = 0;
    // Counts rewrites of existing entries' columns (update, setFlags), so that a prepared copy of the
    // columns knows whether it is still exact; removals and sweeps show in deletedCount_.
    uint64_t rewrites_ = 0;

    // Scratch that insertion reuses for the alternates of a new name (full and initials keys).
    AltNames altScratch_;

    // The file a `loadMapped` store borrows its columns from; unmapped after the last owner lets go.
    std::shared_ptr<void> mapping_;
    size_t mappingLength_ = 0;

    mutable std::shared_mutex rwlock_;

    template <auto Member, ColumnSpan Span, size_t Index, size_t ExtraSlots = 0>
    struct Column {
        static constexpr auto member = Member;
        static constexpr ColumnSpan span = Span;
        static constexpr size_t index = Index;
        static constexpr size_t extraSlots = ExtraSlots;
    };
    // The columns in the index file's order: the one list that allocation, loading, saving, growth,
    // prepared room, compaction, huge-page advice and the destructor iterate.
    static constexpr std::tuple columns_{
        Column<&IndexStore::nameOff_, ColumnSpan::entries, 0, 1>{},
        Column<&IndexStore::parent_, ColumnSpan::entries, 1>{},
        Column<&IndexStore::sizeC_, ColumnSpan::entries, 2>{},
        Column<&IndexStore::mtime_, ColumnSpan::entries, 3>{},
        Column<&IndexStore::flags_, ColumnSpan::entries, 4>{},
        Column<&IndexStore::depth_, ColumnSpan::entries, 5>{},
        Column<&IndexStore::kind_, ColumnSpan::entries, 6>{},
        Column<&IndexStore::names_, ColumnSpan::names, 7>{},
        Column<&IndexStore::altOff_, ColumnSpan::alternates, 8, 1>{},
        Column<&IndexStore::altOwner_, ColumnSpan::alternates, 9>{},
        Column<&IndexStore::altNames_, ColumnSpan::alternateNames, 10>{},
    };
    static constexpr size_t columnCount = std::tuple_size_v<decltype(columns_)>;
};

}  // namespace nuvra
