/* Preloaded into the tool to make the rewrite of a map file fail in the
 * ways that no real file system can be made to on demand:
 *   MAPSCRIPTS_FAULT=write         the first write puts half its bytes, the
 *                                  next one fails with EIO
 *   MAPSCRIPTS_FAULT=write-always  the same, and every later write fails
 *   MAPSCRIPTS_FAULT=slow-write    the first write puts half its bytes and
 *                                  then waits half a second
 *   MAPSCRIPTS_FAULT=cut           the first cut of the file fails with EIO
 *   MAPSCRIPTS_FAULT=flush         the first flush to the device fails with EIO
 * The tool writes, cuts and flushes only its map file. Everything else
 * passes through to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int faultIs(const char* name) {
    const char* fault = getenv("MAPSCRIPTS_FAULT");
    return fault != NULL && strcmp(fault, name) == 0;
}

/* dlsym hands functions over as object pointers; POSIX guarantees the copy. */
static void nextSymbol(const char* name, void* into, size_t size) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(into, &found, size);
}

typedef ssize_t WriteFunction(int, const void*, size_t, off_t);
static int writes;

static ssize_t writeWith(const char* symbol, int fd, const void* data, size_t size, off_t offset) {
    WriteFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (faultIs("slow-write") && ++writes == 1 && size > 1) {
        const ssize_t put = real(fd, data, size / 2, offset);
        usleep(500000);
        return put;
    }
    if (faultIs("write") || faultIs("write-always")) {
        ++writes;
        if (writes == 1 && size > 1) {
            return real(fd, data, size / 2, offset);
        }
        if (writes == 2 || faultIs("write-always")) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    return writeWith("pwrite", fd, data, size, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return writeWith("pwrite64", fd, data, size, offset);
}

typedef int CutFunction(int, off_t);
static int cuts;

static int cutWith(const char* symbol, int fd, off_t length) {
    CutFunction* real;
    nextSymbol(symbol, &real, sizeof real);
    if (faultIs("cut") && ++cuts == 1) {
        errno = EIO;
        return -1;
    }
    return real(fd, length);
}

int ftruncate(int fd, off_t length) { return cutWith("ftruncate", fd, length); }
int ftruncate64(int fd, off_t length) { return cutWith("ftruncate64", fd, length); }

typedef int FlushFunction(int);
static int flushes;

int fsync(int fd) {
    FlushFunction* real;
    nextSymbol("fsync", &real, sizeof real);
    if (faultIs("flush") && ++flushes == 1) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
