/* The floor under a full scan: two threads that only open every folder, list it and statx every
 * entry, with the calls, flags and attribute mask the scanner's reader uses, and keep nothing. What
 * `nuvra-cli index` takes beyond this is the price of the index itself (classification, the columns,
 * the lookup table, the save).
 *
 *   build/bench/scan_floor TREE [THREADS]      prints: entries N folders D ms T
 *
 * Folders are shared through one stack under one lock, the simplest division of work that keeps both
 * threads busy on a tree of small folders. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static char** stack;
static size_t stackSize, stackCapacity;
static int busy;
static long long entries, folders;

static void push(char* path) {
    if (stackSize == stackCapacity) {
        stackCapacity = stackCapacity ? 2 * stackCapacity : 1024;
        stack = realloc(stack, stackCapacity * sizeof *stack);
        if (!stack) abort();
    }
    stack[stackSize++] = path;
}

static void* worker(void* unused) {
    (void)unused;
    enum { bufferBytes = 256 * 1024 };
    char* buffer = malloc(bufferBytes);
    char** found = NULL;
    size_t foundCapacity = 0;
    long long seen = 0, dirs = 0;
    for (;;) {
        pthread_mutex_lock(&lock);
        while (stackSize == 0 && busy > 0) pthread_cond_wait(&wake, &lock);
        if (stackSize == 0) {
            pthread_mutex_unlock(&lock);
            break;
        }
        char* path = stack[--stackSize];
        ++busy;
        pthread_mutex_unlock(&lock);

        size_t foundSize = 0;
        int fd = open(path, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            struct statx sx;
            statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &sx);
            size_t pathLength = strlen(path);
            long got;
            while ((got = syscall(SYS_getdents64, fd, buffer, bufferBytes)) > 0) {
                for (long at = 0; at < got;) {
                    struct linux_dirent64* d = (struct linux_dirent64*)(buffer + at);
                    at += d->d_reclen;
                    const char* name = d->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                    ++seen;
                    if (statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                              STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) != 0)
                        continue;
                    if (!S_ISDIR(sx.stx_mode)) continue;
                    ++dirs;
                    size_t nameLength = strlen(name);
                    char* child = malloc(pathLength + nameLength + 2);
                    memcpy(child, path, pathLength);
                    child[pathLength] = '/';
                    memcpy(child + pathLength + 1, name, nameLength + 1);
                    if (foundSize == foundCapacity) {
                        foundCapacity = foundCapacity ? 2 * foundCapacity : 64;
                        found = realloc(found, foundCapacity * sizeof *found);
                        if (!found) abort();
                    }
                    found[foundSize++] = child;
                }
            }
            close(fd);
        }
        free(path);

        pthread_mutex_lock(&lock);
        for (size_t k = 0; k < foundSize; ++k) push(found[k]);
        --busy;
        pthread_cond_broadcast(&wake);
        pthread_mutex_unlock(&lock);
    }
    pthread_mutex_lock(&lock);
    entries += seen;
    folders += dirs;
    pthread_mutex_unlock(&lock);
    free(found);
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: scan_floor TREE [THREADS]\n");
        return 2;
    }
    int threads = argc > 2 ? atoi(argv[2]) : 2;
    if (threads < 1) threads = 1;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    push(strdup(argv[1]));
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    for (int k = 1; k < threads; ++k) pthread_create(&ids[k], NULL, worker, NULL);
    worker(NULL);
    for (int k = 1; k < threads; ++k) pthread_join(ids[k], NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double ms = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
    printf("entries %lld folders %lld ms %.0f\n", entries, folders, ms);
    free(ids);
    free(stack);
    return 0;
}
