#ifndef VORN_DIR_H
#define VORN_DIR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One directory entry as a bulk read reports it. The name points into the caller's buffer and is
 * valid until the next read; it is not NUL-terminated for the reader's users (always use nameLen). */
typedef struct vorn_dir_entry {
    const char* name;
    uint32_t nameLen;
    uint32_t type;     /* 0 regular file, 1 directory, 2 symbolic link, 3 other */
    uint32_t bsdFlags; /* always 0 on Linux */
    int32_t dev;       /* see vorn_device_id */
    int32_t error;     /* errno of a failed attribute read; 0 when the record is usable */
    uint32_t reserved;
    uint64_t fileid;
    uint64_t size;
    int64_t mtime; /* whole seconds since 1970 */
} vorn_dir_entry;

/* Reads the next batch of entries of the open directory dirfd, using buffer (bufferSize bytes) for the
 * raw listing, and fills up to capacity records. Returns the number of records, 0 at the end of the
 * directory, or -1 with errno set. Records whose attributes could not be read carry that errno in
 * `error` (the entry vanished, or it cannot be examined). "." and ".." are not reported. */
int32_t vorn_read_dir(int dirfd, char* buffer, uint64_t bufferSize, vorn_dir_entry* records, uint32_t capacity);

/* Identity of an open file: device (vorn_device_id), file id and type code. Returns 0, or -1 with errno. */
int vorn_fd_identity(int fd, int32_t* dev, uint64_t* fileid, uint32_t* type);

/* The same for a path, without following a final symbolic link. */
int vorn_path_identity(const char* path, int32_t* dev, uint64_t* fileid, uint32_t* type);

/* The same for a path relative to the open directory dirfd (AT_FDCWD: the working directory). */
int vorn_path_identity_at(int dirfd, const char* path, int32_t* dev, uint64_t* fileid, uint32_t* type);

/* Fills one record for the entry at path without following a final symbolic link (name left empty).
 * Returns 0, or -1 with errno. */
int vorn_lstat(const char* path, vorn_dir_entry* record);

/* When the entry at path (final link not followed) last changed status, in nanoseconds since 1970: a
 * folder's changes whenever an entry is added, removed or renamed in it, when it is itself moved, or
 * when its own mode or owner changes, and no user can set it back. modifiedNs is its modification time
 * (for a folder: its entries last changed; a move leaves it). Also its identity as vorn_path_identity
 * gives it. Returns 0, or -1 with errno. */
int vorn_status_change(const char* path, int64_t* changedNs, int64_t* modifiedNs, int32_t* dev, uint64_t* fileid,
                       uint32_t* type);

/* The 32-bit device number used throughout the index, from a device's major and minor numbers. */
int32_t vorn_device_id(uint32_t major, uint32_t minor);

/* Copies the name of the file at path as stored on disk (its last component; on a volume that folds
 * case, the listing's spelling) into destination and returns its length, or -1 when the file cannot
 * be examined or the name does not fit in capacity bytes. Symbolic links are not followed. */
int32_t vorn_actual_name(const char* path, char* destination, uint32_t capacity);

/* 1 when the directory at path compares names byte for byte, 0 when it folds case (vfat, exfat, ntfs,
 * or a directory with the casefold attribute). A path that cannot be examined counts as sensitive. */
int vorn_path_case_sensitive(const char* path);

#ifdef __cplusplus
}
#endif

#endif
