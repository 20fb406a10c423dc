/* Preloaded into the tool to fail its allocations as a machine short of
 * memory does, at a moment of the test's choosing: once an allocation of
 * MAPSCRIPTS_FAIL_ALLOCATIONS_AFTER bytes or more has been made, every
 * later one fails. A library of its own, since whatever preloads it
 * replaces the allocator for the whole process. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

/* The C library's allocator under the names it keeps for those who
 * replace malloc; looking it up by dlsym could itself allocate. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static int allocationsExhausted(size_t size) {
    static int exhausted;
    const char* after = getenv("MAPSCRIPTS_FAIL_ALLOCATIONS_AFTER");
    if (after == NULL || exhausted) {
        return exhausted;
    }
    if (size >= strtoull(after, NULL, 10)) {
        exhausted = 1;
    }
    return 0;
}

void* malloc(size_t size) { return allocationsExhausted(size) ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) {
    return allocationsExhausted(count * size) ? NULL : __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) { return allocationsExhausted(size) ? NULL : __libc_realloc(block, size); }
int posix_memalign(void** block, size_t alignment, size_t size) {
    if (allocationsExhausted(size)) {
        return ENOMEM;
    }
    *block = __libc_memalign(alignment, size);
    return *block == NULL ? ENOMEM : 0;
}
void* aligned_alloc(size_t alignment, size_t size) {
    return allocationsExhausted(size) ? NULL : __libc_memalign(alignment, size);
}
