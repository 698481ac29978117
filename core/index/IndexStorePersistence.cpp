#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "base/MemoryPages.h"
#include "base/Utf8.h"
#include "index/ColumnBlock.h"
#include "index/IndexPaths.h"
#include "index/IndexStore.h"
#include "vorn_crc32c.h"
#include "vorn_validate.h"

namespace nuvra {

// Columns go to the file as they lie in memory; the format is little-endian.
static_assert(std::endian::native == std::endian::little, "the index file holds little-endian columns");

namespace {

constexpr size_t kHeaderBytes = 256;
constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'I', 'D', 'X', '\0'};
// Version 3 added the root's file id and the mount points below the root (a block after the
// alternate names); a version 2 file still loads, without them. Version 4 added the checksum; files of
// versions 2 and 3 still load, unchecked, and the next save writes version 4.
constexpr uint32_t kFormatVersion = 4;
constexpr uint32_t kFirstFormatWithMounts = 3;
constexpr uint32_t kEarliestFormatVersion = 2;
constexpr size_t kUuidBytes = 40;
constexpr uint64_t kMaxCount = 20000000;
constexpr uint64_t kMaxAltCount = 40000000;
constexpr uint64_t kMaxRootBytes = 4095;

// Header offsets.
constexpr size_t kVersionAt = 8;
constexpr size_t kCountAt = 12;
constexpr size_t kNamesLenAt = 16;
constexpr size_t kAltCountAt = 24;
constexpr size_t kRootLenAt = 28;
constexpr size_t kAltLenAt = 32;
constexpr size_t kLastEventIdAt = 40;
constexpr size_t kFingerprintAt = 48;
constexpr size_t kScanFinishedAt = 56;
constexpr size_t kUuidAt = 64;
constexpr size_t kHomeIndexAt = 104;
constexpr size_t kDeletedCountAt = 108;
constexpr size_t kCaseSensitiveAt = 112;
constexpr size_t kRootFileIdAt = 120;
constexpr size_t kMountsLenAt = 128;
// CRC-32C of the whole file with these four bytes taken as zero. Reserved (zero) before version 4, so
// a damaged version field cannot pass a checked file off as an unchecked one.
constexpr size_t kChecksumAt = 132;
constexpr uint64_t kMaxMountsBytes = 1 << 20;

template <typename T>
void put(unsigned char* header, size_t at, T value) {
    std::memcpy(header + at, &value, sizeof(T));
}

template <typename T>
T get(const char* header, size_t at) {
    T value;
    std::memcpy(&value, header + at, sizeof(T));
    return value;
}

uint64_t lengthFor(uint64_t rootBytes, uint64_t count, uint64_t namesLen, uint64_t altCount, uint64_t altLen,
                   uint64_t mountsBytes) {
    return kHeaderBytes + rootBytes + 19 * count + 4 + namesLen + 8 * altCount + 4 + altLen + mountsBytes;
}

// The mount points as one block: each path followed by a NUL.
std::string mountsBlock(const std::vector<std::string>& points) {
    std::string block;
    for (const std::string& point : points) {
        block += point;
        block += '\0';
    }
    return block;
}

uint64_t mountsBytesIn(const char* header) {
    return get<uint32_t>(header, kVersionAt) >= kFirstFormatWithMounts ? get<uint32_t>(header, kMountsLenAt) : 0;
}

// The checksum of a file whose first kHeaderBytes are `header` (its checksum field whatever it holds)
// continued over the rest, one piece after the other.
class FileChecksum {
public:
    explicit FileChecksum(const void* header) {
        constexpr char kNoChecksum[sizeof(uint32_t)] = {};
        const auto* bytes = static_cast<const char*>(header);
        add(bytes, kChecksumAt);
        add(kNoChecksum, sizeof kNoChecksum);
        add(bytes + kChecksumAt + sizeof kNoChecksum, kHeaderBytes - kChecksumAt - sizeof kNoChecksum);
    }
    void add(const void* bytes, size_t length) { crc_ = vorn_crc32c(crc_, bytes, length); }
    uint32_t value() const { return crc_; }

private:
    uint32_t crc_ = 0;
};

void writeAll(int fd, const void* data, size_t length) {
    auto bytes = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        // A write of nothing would loop forever; ENOSPC is what it means in practice.
        if (written <= 0) throw IndexPersistenceError::io(written == 0 ? ENOSPC : errno);
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Creates the folder and the missing ones above it, private to the user like the file itself.
void createFolders(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string partial = folder.substr(0, at);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throw IndexPersistenceError::io(errno);
    }
    if (::stat(folder.c_str(), &info) != 0) throw IndexPersistenceError::io(errno);
    if (!S_ISDIR(info.st_mode)) throw IndexPersistenceError::io(ENOTDIR);
}

// Everything the header alone decides, so a foreign or outdated file is turned away before it is read.
bool headerAccepts(const char* header, uint64_t fileBytes) {
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
    const uint32_t version = get<uint32_t>(header, kVersionAt);
    if (version < kEarliestFormatVersion || version > kFormatVersion) return false;
    if (version < kFormatVersion && get<uint32_t>(header, kChecksumAt) != 0) return false;
    if (static_cast<unsigned char>(header[kCaseSensitiveAt]) > 1) return false;
    const uint64_t count = get<uint32_t>(header, kCountAt);
    const uint64_t namesLen = get<uint64_t>(header, kNamesLenAt);
    const uint64_t altCount = get<uint32_t>(header, kAltCountAt);
    const uint64_t rootBytes = get<uint32_t>(header, kRootLenAt);
    const uint64_t altLen = get<uint64_t>(header, kAltLenAt);
    if (namesLen > 0xFFFFFFFFull || altLen > 0xFFFFFFFFull) return false;
    const uint64_t mountsBytes = mountsBytesIn(header);
    if (count < 1 || count > kMaxCount || rootBytes > kMaxRootBytes || altCount > kMaxAltCount ||
        mountsBytes > kMaxMountsBytes)
        return false;
    return lengthFor(rootBytes, count, namesLen, altCount, altLen, mountsBytes) == fileBytes;
}

// Saves within one process are serialised: they share the temporary name NAME.tmp.PID.
std::mutex saveMutex;

std::string temporarySuffix(pid_t pid) { return ".tmp." + std::to_string(pid); }

// Creates the temporary file so that nobody else can have made it. An existing file at the name is
// never opened: one of ours (left by an earlier process that had our pid) is removed and the name
// taken afresh; anybody else's makes the save fail, since writing into it would hand them the index.
int createTemporary(const std::string& temporary) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), kFlags, 0600);
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0) throw IndexPersistenceError::io(errno);
        return fd;
    }
    struct stat info {};
    if (::lstat(temporary.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        ::unlink(temporary.c_str()) != 0)
        throw IndexPersistenceError::io(EEXIST);
    fd = ::open(temporary.c_str(), kFlags, 0600);
    if (fd < 0) throw IndexPersistenceError::io(errno);
    return fd;
}

// A save killed midway leaves NAME.tmp.PID behind; the next save of the same index removes those of
// processes that no longer exist. Only our own regular files go: a stranger's file at such a name is
// not ours to delete.
void removeOrphanTemporaries(const std::string& folder, std::string_view name) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return;
    const std::string prefix = std::string(name) + ".tmp.";
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view entryName(entry->d_name);
        if (!entryName.starts_with(prefix)) continue;
        std::string_view digits = entryName.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        if (pid <= 0 || pid == self || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

IndexFileCheck checkIndexFile(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not hang the check. O_NOFOLLOW: a link is not an index file,
    // and a save would replace the link itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // ENOTDIR: a file stands where a folder of the path should be, so nothing can be at the path.
        if (errno == ENOENT || errno == ENOTDIR) return {.state = IndexFileState::absent};
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return {.state = IndexFileState::foreign};
        return {.state = IndexFileState::unreachable, .error = errno};
    }
    struct stat info {};
    char magic[sizeof kMagic] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do got = ::pread(fd, magic, sizeof magic, 0);
        while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    const bool ours = got == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kMagic, sizeof kMagic) == 0;
    return {.state = ours ? IndexFileState::index : IndexFileState::foreign};
}

IndexPersistenceError IndexPersistenceError::io(int32_t code) {
    return IndexPersistenceError(Kind::io, code, std::strerror(code));
}

IndexPersistenceError IndexPersistenceError::noSpace() {
    return IndexPersistenceError(Kind::noSpace, 0, "not enough free space (twice the index size is needed)");
}

int64_t IndexStore::fileLength() const {
    return static_cast<int64_t>(lengthFor(rootPath_.size(), static_cast<uint64_t>(count_),
                                          static_cast<uint64_t>(namesLen_), static_cast<uint64_t>(altCount_),
                                          static_cast<uint64_t>(altLen_), mountsBlock(mountPoints_).size()));
}

void IndexStore::save(const std::string& to) const {
    std::shared_lock lock(rwlock_);
    saveLocked(to);
}

void IndexStore::saveLocked(const std::string& to) const {
    std::lock_guard serial(saveMutex);
    size_t slash = to.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    createFolders(folder);

    const int64_t length = fileLength();
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) throw IndexPersistenceError::io(errno);
    if (static_cast<unsigned __int128>(volume.f_bavail) * volume.f_frsize < static_cast<unsigned __int128>(length) * 2)
        throw IndexPersistenceError::noSpace();

    // Only an index of ours is ever replaced; anything else at the path is somebody's data.
    if (IndexFileCheck check = checkIndexFile(to); !check.replaceable())
        throw IndexPersistenceError::io(check.state == IndexFileState::unreachable ? check.error : EEXIST);
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    removeOrphanTemporaries(folder, std::string_view(to).substr(nameAt));

    std::string temporary = to + temporarySuffix(::getpid());
    int fd = createTemporary(temporary);
    try {
        // The umask may have narrowed the mode; the index is private to its owner, no more and no less.
        if (::fchmod(fd, 0600) != 0) throw IndexPersistenceError::io(errno);

        unsigned char header[kHeaderBytes] = {};
        std::memcpy(header, kMagic, sizeof kMagic);
        put<uint32_t>(header, kVersionAt, kFormatVersion);
        put<uint32_t>(header, kCountAt, static_cast<uint32_t>(count_));
        put<uint64_t>(header, kNamesLenAt, static_cast<uint64_t>(namesLen_));
        put<uint32_t>(header, kAltCountAt, static_cast<uint32_t>(altCount_));
        put<uint32_t>(header, kRootLenAt, static_cast<uint32_t>(rootPath_.size()));
        put<uint64_t>(header, kAltLenAt, static_cast<uint64_t>(altLen_));
        put<uint64_t>(header, kLastEventIdAt, lastEventId_);
        put<uint64_t>(header, kFingerprintAt, configFingerprint_);
        put<uint64_t>(header, kScanFinishedAt, scanFinishedAt_);
        std::memcpy(header + kUuidAt, volumeId_.data(), std::min(volumeId_.size(), kUuidBytes));
        put<uint32_t>(header, kHomeIndexAt, homeIndex_);
        put<uint32_t>(header, kDeletedCountAt, deletedCount_);
        header[kCaseSensitiveAt] = caseSensitiveNames_ ? 1 : 0;
        put<uint64_t>(header, kRootFileIdAt, rootFileId_);
        const std::string mounts = mountsBlock(mountPoints_);
        put<uint32_t>(header, kMountsLenAt, static_cast<uint32_t>(mounts.size()));

        FileChecksum checksum(header);
        auto writeChecked = [&](const void* bytes, size_t length) {
            writeAll(fd, bytes, length);
            checksum.add(bytes, length);
        };
        writeAll(fd, header, sizeof header);
        writeChecked(rootPath_.data(), rootPath_.size());
        forEachColumn([&](const auto* column, const ColumnExtent& extent) {
            writeChecked(column, extent.filled * sizeof(*column));
        });
        writeChecked(mounts.data(), mounts.size());
        // The checksum is known once everything is written; it goes into the header before the sync, so
        // the file renamed into place is whole with it.
        put<uint32_t>(header, kChecksumAt, checksum.value());
        if (::lseek(fd, 0, SEEK_SET) != 0) throw IndexPersistenceError::io(errno);
        writeAll(fd, header, sizeof header);

        if (::fsync(fd) != 0) throw IndexPersistenceError::io(errno);
        if (::rename(temporary.c_str(), to.c_str()) != 0) throw IndexPersistenceError::io(errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    // Make the rename itself durable. The new file is in place either way, so a folder that refuses
    // fsync (some network file systems) does not fail the save.
    int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

namespace {

// Opens an index file and reads its header; the descriptor is closed by the caller. Fails (-1) for
// a missing or unreadable file, one that is not regular, or a header that turns the file away.
int openIndexFile(const std::string& from, char (&header)[kHeaderBytes], uint64_t& length) {
    // O_NONBLOCK: a FIFO planted at the path must not hang the load; it is rejected as not regular.
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(kHeaderBytes)) {
        do got = ::pread(fd, header, kHeaderBytes, 0);
        while (got < 0 && errno == EINTR);
    }
    length = static_cast<uint64_t>(info.st_size);
    if (got != static_cast<ssize_t>(kHeaderBytes) || !headerAccepts(header, length)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::shared_ptr<IndexStore> IndexStore::load(const std::string& from) {
    char header[kHeaderBytes];
    uint64_t length = 0;
    int fd = openIndexFile(from, header, length);
    if (fd < 0) return nullptr;
    // Read straight into the columns: mapping the file and copying it out faults every page twice,
    // which here costs several times the copy itself.
    off_t offset = kHeaderBytes;
    SectionSource source;
    source.read = [fd, &offset](void* column, uint64_t bytes) {
        auto* into = static_cast<char*>(column);
        while (bytes > 0) {
            ssize_t got = ::pread(fd, into, std::min<uint64_t>(bytes, 1u << 30), offset);
            if (got < 0 && errno == EINTR) continue;
            // A file cut short since its size was checked: a save never does that, so it is damage.
            if (got <= 0) return false;
            into += got;
            offset += got;
            bytes -= static_cast<uint64_t>(got);
        }
        return true;
    };
    std::shared_ptr<IndexStore> store = loadSections(header, source);
    ::close(fd);
    return store;
}

std::shared_ptr<IndexStore> IndexStore::loadMapped(const std::string& from) {
    char header[kHeaderBytes];
    uint64_t length = 0;
    int fd = openIndexFile(from, header, length);
    if (fd < 0) return nullptr;
    // Private: a change before ownColumns copies its page and never reaches the file.
    std::shared_ptr<void> mapping = mapFilePrivatePopulated(fd, length);
    ::close(fd);
    if (!mapping) return nullptr;
    char* file = static_cast<char*>(mapping.get());
    size_t at = kHeaderBytes;
    SectionSource source;
    source.mapping = std::move(mapping);
    source.mappingLength = length;
    source.read = [file, &at](void* column, uint64_t bytes) {
        if (bytes > 0) std::memcpy(column, file + at, bytes);
        at += bytes;
        return true;
    };
    source.borrow = [file, &at](uint64_t bytes, size_t alignment) -> char* {
        if (bytes == 0 || reinterpret_cast<uintptr_t>(file + at) % alignment != 0) return nullptr;
        char* section = file + at;
        at += bytes;
        return section;
    };
    return loadSections(header, source);
}

std::shared_ptr<IndexStore> IndexStore::loadBytes(std::string_view file) {
    if (file.size() < kHeaderBytes) return nullptr;
    if (!headerAccepts(file.data(), file.size())) return nullptr;
    size_t at = kHeaderBytes;
    SectionSource source;
    source.read = [&](void* column, uint64_t bytes) {
        if (bytes > 0) std::memcpy(column, file.data() + at, bytes);
        at += bytes;
        return true;
    };
    return loadSections(file.data(), source);
}

std::shared_ptr<IndexStore> IndexStore::loadSections(const char* header, const SectionSource& source) {
    auto caseByte = static_cast<unsigned char>(header[kCaseSensitiveAt]);
    const uint64_t count = get<uint32_t>(header, kCountAt);
    const uint64_t namesLen = get<uint64_t>(header, kNamesLenAt);
    const uint64_t altCount = get<uint32_t>(header, kAltCountAt);
    const uint64_t rootBytes = get<uint32_t>(header, kRootLenAt);
    const uint64_t altLen = get<uint64_t>(header, kAltLenAt);

    // The root is kept byte for byte: on Linux it may hold any bytes, and only those open it again.
    std::string rootPath(rootBytes, '\0');
    if (!source.read(rootPath.data(), rootBytes)) return nullptr;
    if (rootPath.empty() || rootPath[0] != '/') return nullptr;

    std::shared_ptr<IndexStore> store(
        new IndexStore(std::move(rootPath), caseByte == 1, get<uint64_t>(header, kFingerprintAt)));
    store->mapping_ = source.mapping;
    store->mappingLength_ = source.mappingLength;
    const auto n = static_cast<int64_t>(count);
    const auto a = static_cast<int64_t>(altCount);
    store->reserveColumns(withQuarterSpare(n), withQuarterSpare(static_cast<int64_t>(namesLen)), withQuarterSpare(a),
                          withQuarterSpare(static_cast<int64_t>(altLen)));
    store->count_ = n;
    store->namesLen_ = static_cast<int64_t>(namesLen);
    store->altCount_ = a;
    store->altLen_ = static_cast<int64_t>(altLen);
    // Each column either points at its section where the source lends it (until ownColumns), or gets a
    // block of its own filled from the file. Until then a column is null, which freeing tolerates.
    bool complete = true;
    store->forEachColumn([&](auto*& column, const ColumnExtent& extent) {
        using T = std::remove_reference_t<decltype(*column)>;
        const size_t filled = extent.filled, capacity = extent.capacity;
        if (!complete) return;
        if (source.borrow) {
            if (char* lent = source.borrow(filled * sizeof(T), alignof(T))) {
                column = reinterpret_cast<T*>(lent);
                return;
            }
        }
        column = allocateBlock<T>(static_cast<int64_t>(capacity));
        nuvra::adviseHugePages(column, filled * sizeof(T), capacity * sizeof(T));
        complete = source.read(column, filled * sizeof(T));
    });
    if (!complete) return nullptr;

    const uint32_t homeIndex = get<uint32_t>(header, kHomeIndexAt);
    const uint32_t deletedCount = get<uint32_t>(header, kDeletedCountAt);
    if (!vorn_validate_index(store->nameOff_, store->parent_, store->flags_, store->kind_, count, namesLen,
                             store->altOff_, store->altOwner_, altCount, altLen, homeIndex, deletedCount))
        return nullptr;

    store->homeIndex_ = homeIndex;
    store->deletedCount_ = deletedCount;
    store->liveCount_ = n - deletedCount;
    store->scanFinishedAt_ = get<uint64_t>(header, kScanFinishedAt);
    store->lastEventId_ = get<uint64_t>(header, kLastEventIdAt);
    std::string_view uuid(header + kUuidAt, kUuidBytes);
    store->volumeId_ = repairUtf8(uuid.substr(0, uuid.find('\0')));
    store->fromEarlierFormat_ = get<uint32_t>(header, kVersionAt) < kFirstFormatWithMounts;
    if (!store->fromEarlierFormat_) {
        store->rootFileId_ = get<uint64_t>(header, kRootFileIdAt);
        std::string mounts(mountsBytesIn(header), '\0');
        if (!source.read(mounts.data(), mounts.size())) return nullptr;
        if (!mounts.empty() && mounts.back() != '\0') return nullptr;
        for (size_t at = 0; at < mounts.size();) {
            size_t end = mounts.find('\0', at);
            if (end == at || mounts[at] != '/') return nullptr;
            store->mountPoints_.emplace_back(mounts, at, end - at);
            at = end + 1;
        }
    }
    return store;
}

IndexChecksum IndexStore::verifyChecksum(std::string_view file) {
    if (file.size() < kHeaderBytes || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
        return IndexChecksum::damaged;
    const uint32_t version = get<uint32_t>(file.data(), kVersionAt);
    if (version < kFormatVersion) return IndexChecksum::absent;
    FileChecksum checksum(file.data());
    checksum.add(file.data() + kHeaderBytes, file.size() - kHeaderBytes);
    return checksum.value() == get<uint32_t>(file.data(), kChecksumAt) ? IndexChecksum::sound : IndexChecksum::damaged;
}

IndexStore::LoadedFile IndexStore::loadedFile() const {
    if (!mapping_) return {};
    return {.mapping = mapping_, .bytes = std::string_view(static_cast<const char*>(mapping_.get()), mappingLength_)};
}

}  // namespace nuvra
