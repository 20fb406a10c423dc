/* Preloaded into the tool to make the header step of a repair fail, which
 * no file permission can do once the gzip writer has opened the file:
 *   MAPSCRIPTS_FAULT=reopen        opening for update ("rb+") fails
 *   MAPSCRIPTS_FAULT=header-write  writing through that stream fails
 * Everything else passes through to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* updateStream;

static int faultIs(const char* name) {
    const char* fault = getenv("MAPSCRIPTS_FAULT");
    return fault != NULL && strcmp(fault, name) == 0;
}

typedef FILE* OpenFunction(const char*, const char*);
typedef size_t WriteFunction(const void*, size_t, size_t, FILE*);

/* dlsym hands functions over as object pointers; POSIX guarantees the copy. */
static void* nextSymbol(const char* name) { return dlsym(RTLD_NEXT, name); }

static FILE* openWith(const char* symbol, const char* path, const char* mode) {
    OpenFunction* real;
    void* found = nextSymbol(symbol);
    memcpy(&real, &found, sizeof real);
    if (strcmp(mode, "rb+") == 0) {
        if (faultIs("reopen")) {
            errno = EACCES;
            return NULL;
        }
        updateStream = real(path, mode);
        return updateStream;
    }
    return real(path, mode);
}

FILE* fopen(const char* path, const char* mode) { return openWith("fopen", path, mode); }
FILE* fopen64(const char* path, const char* mode) { return openWith("fopen64", path, mode); }

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    WriteFunction* real;
    void* found = nextSymbol("fwrite");
    memcpy(&real, &found, sizeof real);
    if (stream == updateStream && faultIs("header-write")) {
        errno = ENOSPC;
        return 0;
    }
    return real(data, size, count, stream);
}
