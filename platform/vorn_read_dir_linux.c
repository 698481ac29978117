/*
 * Lists folders and identifies files on Linux with direct system calls: getdents64 yields the
 * names, statx the type, device, file id, size and times. The identity queries and the listing
 * share the same two helpers for device and type, so their results for one file can be compared.
 * The name lookup at the end builds on the rest: it splits off the parent folder, asks whether
 * that folder folds case, and only then lists it for the spelling on disk.
 */
#define _GNU_SOURCE
#include "base/vorn_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

/* Must match the kernel's record byte for byte, since the buffer is read through it. d_reclen is
   the distance to the next record, and d_name runs to its NUL inside the record. */
struct vorn_linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

/* The smallest record getdents64 writes (19 header bytes, a one-byte name and its NUL, padded to 8),
 * so a read of capacity * this many bytes can never list more entries than there are records. */
#define VORN_MIN_DIRENT 24u

/* Puts major above bit 20 and minor in the low 20 bits: major 8, minor 1 gives 8388608 + 1 =
   8388609. From major 2048 up the sign bit is set, so compare ids for equality only. */
int32_t vorn_device_id(uint32_t major, uint32_t minor) {
    return (int32_t)((major << 20) | (minor & 0xFFFFFu));
}

/* Reduces the mode to the codes callers see: 0 file, 1 folder, 2 symlink, 3 whatever else, such as
   sockets and devices. */
static uint32_t vorn_type_of_mode(uint32_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return 0;
        case S_IFDIR: return 1;
        case S_IFLNK: return 2;
        default: return 3;
    }
}

int vorn_fd_identity(int fd, int32_t* dev, uint64_t* fileid, uint32_t* type) {
    struct statx sx;
    /* The empty path with AT_EMPTY_PATH makes statx describe fd itself. DONT_SYNC accepts cached
       attributes, which spares a round trip on network file systems. */
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0) return -1;
    *dev = vorn_device_id(sx.stx_dev_major, sx.stx_dev_minor);
    *fileid = sx.stx_ino;
    *type = vorn_type_of_mode(sx.stx_mode);
    return 0;
}

int vorn_path_identity(const char* path, int32_t* dev, uint64_t* fileid, uint32_t* type) {
    return vorn_path_identity_at(AT_FDCWD, path, dev, fileid, type);
}

int vorn_path_identity_at(int dirfd, const char* path, int32_t* dev, uint64_t* fileid, uint32_t* type) {
    struct statx sx;
    /* NOFOLLOW identifies a symlink as itself, type 2, and not as its target. The outputs stay
       untouched on failure. */
    if (statx(dirfd, path, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx) != 0) return -1;
    *dev = vorn_device_id(sx.stx_dev_major, sx.stx_dev_minor);
    *fileid = sx.stx_ino;
    *type = vorn_type_of_mode(sx.stx_mode);
    return 0;
}

int vorn_lstat(const char* path, vorn_dir_entry* r) {
    struct statx sx;
    /* Clearing first leaves name null and error 0, as no listing is involved here. */
    memset(r, 0, sizeof *r);
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) != 0)
        return -1;
    r->type = vorn_type_of_mode(sx.stx_mode);
    r->dev = vorn_device_id(sx.stx_dev_major, sx.stx_dev_minor);
    r->fileid = sx.stx_ino;
    r->size = sx.stx_size;
    r->mtime = sx.stx_mtime.tv_sec;
    return 0;
}

/* Gives both times in nanoseconds since the epoch, so 1 s and 5 ns become 1000000005. The change
   time also moves on a rename or a mode change, which the modification time does not show. */
int vorn_status_change(const char* path, int64_t* changedNs, int64_t* modifiedNs, int32_t* dev, uint64_t* fileid,
                       uint32_t* type) {
    struct statx sx;
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_MTIME,
              &sx) != 0)
        return -1;
    *changedNs = (int64_t)sx.stx_ctime.tv_sec * 1000000000 + sx.stx_ctime.tv_nsec;
    *modifiedNs = (int64_t)sx.stx_mtime.tv_sec * 1000000000 + sx.stx_mtime.tv_nsec;
    *dev = vorn_device_id(sx.stx_dev_major, sx.stx_dev_minor);
    *fileid = sx.stx_ino;
    *type = vorn_type_of_mode(sx.stx_mode);
    return 0;
}

/* Reads one batch, not the whole folder: the descriptor keeps its position, and the caller calls
   again for more. The names point into buffer, so they hold only until it is reused or freed. */
int32_t vorn_read_dir(int dirfd, char* buffer, uint64_t bufferSize, vorn_dir_entry* records, uint32_t capacity) {
    /* Capping the read keeps the kernel from handing over more entries than records can take,
       which would be lost because the position has moved past them. A capacity of 100 reads at
       most 2400 bytes, however large the buffer. */
    uint64_t limit = (uint64_t)capacity * VORN_MIN_DIRENT;
    if (bufferSize < limit) limit = bufferSize;
    long got;
    for (;;) {
        got = syscall(SYS_getdents64, dirfd, buffer, (unsigned long)limit);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got <= 0) return (int32_t)got;

    uint32_t n = 0;
    for (long at = 0; at < got;) {
        struct vorn_linux_dirent64* d = (struct vorn_linux_dirent64*)(buffer + at);
        /* A zero length would loop forever and one past the end would read outside the batch. */
        if (d->d_reclen == 0 || at + d->d_reclen > got) {
            errno = EIO;
            return -1;
        }
        /* Advancing before the checks below lets each continue move on to the next record. */
        at += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (n == capacity) {
            errno = ENOBUFS;
            return -1;
        }

        vorn_dir_entry* r = &records[n++];
        memset(r, 0, sizeof *r);
        r->name = name;
        r->nameLen = (uint32_t)strlen(name);
        struct statx sx;
        if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                  STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) != 0) {
            /* An entry that vanished or cannot be examined since it was listed keeps its slot,
               with its name and errno, and counts in the result. */
            r->error = errno;
            continue;
        }
        r->type = vorn_type_of_mode(sx.stx_mode);
        r->dev = vorn_device_id(sx.stx_dev_major, sx.stx_dev_minor);
        r->fileid = sx.stx_ino;
        r->size = sx.stx_size;
        r->mtime = sx.stx_mtime.tv_sec;
    }
    return (int32_t)n;
}

/* File systems that compare names without regard to case. */
static int vorn_fs_folds_case(long type) {
    switch ((unsigned long)type) {
        case 0x4d44:     /* vfat, msdos */
        case 0x2011BAB0: /* exfat */
        case 0x5346544e: /* ntfs, ntfs3 */
            return 1;
        default: return 0;
    }
}

int vorn_path_case_sensitive(const char* path) {
    struct statfs fs;
    /* Each failure here answers "case sensitive", which makes vorn_actual_name keep the spelling
       it was given. */
    if (statfs(path, &fs) != 0) return 1;
    if (vorn_fs_folds_case((long)fs.f_type)) return 0;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 1;
    int attributes = 0;
    /* On other file systems folding is a flag of the single folder, so the folder itself has to be
       asked. */
    int folds = ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 && (attributes & FS_CASEFOLD_FL);
    close(fd);
    return !folds;
}

static int vorn_ascii_equal_folded(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        /* Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes outside A to Z, UTF-8 sequences
           included, must be equal as they are. */
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x |= 0x20;
        if (y >= 'A' && y <= 'Z') y |= 0x20;
        if (x != y) return 0;
    }
    return 1;
}

int32_t vorn_actual_name(const char* path, char* destination, uint32_t capacity) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    size_t pathLength = strlen(path);
    while (pathLength > 1 && path[pathLength - 1] == '/') --pathLength;
    size_t start = pathLength;
    while (start > 0 && path[start - 1] != '/') --start;
    size_t length = pathLength - start;
    /* Only "/" gets here with nothing left. For "/a/B/" the trailing slash is dropped, start is 3,
       length 1 and the parent "/a". */
    if (length == 0) return -1;

    char parent[4096];
    size_t parentLength = start == 0 ? 0 : start - 1;
    if (start == 0) {
        parent[0] = '.';
        parentLength = 1;
    } else if (parentLength == 0) {
        parent[0] = '/';
        parentLength = 1;
    } else {
        if (parentLength >= sizeof parent) return -1;
        memcpy(parent, path, parentLength);
    }
    parent[parentLength] = 0;

    const char* found = path + start;
    char listed[256];
    if (!vorn_path_case_sensitive(parent)) {
        /* The on-disk spelling is whatever the folder lists under the same name folded. */
        int fd = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return -1;
        char buffer[8192];
        int matched = 0;
        long got;
        while (!matched && (got = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                struct vorn_linux_dirent64* d = (struct vorn_linux_dirent64*)(buffer + at);
                at += d->d_reclen;
                size_t n = strlen(d->d_name);
                /* ASCII folding never changes a length, so unequal lengths cannot match. Without a
                   match, found still points at the caller's spelling. */
                if (n == length && n < sizeof listed && vorn_ascii_equal_folded(d->d_name, found, n)) {
                    memcpy(listed, d->d_name, n);
                    found = listed;
                    matched = 1;
                    break;
                }
            }
        }
        close(fd);
    }
    if (length > capacity) return -1;
    /* Copies no NUL; the returned length is the only end mark. */
    memcpy(destination, found, length);
    return (int32_t)length;
}
