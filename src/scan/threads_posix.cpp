#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdlib>
#include <new>

#include "scan/threads.h"

namespace mapscripts::scan {

namespace {

// A repair's deepest calls, in the compression library, need between 64
// and 128 KiB: four times that leaves room for a sanitizer's larger frames.
constexpr std::size_t kStackBytes = 512 << 10;

// Under an address-space limit, blocks from this size up are the system's
// own mappings, given back when freed. Fixed, it also keeps the allocator
// from raising it to the size of the last large block freed, which would
// put the next map's buffers into the arena.
constexpr int kOwnMappingBytes = 1 << 20;

// Without a limit, every block up to the allocator's largest threshold
// (32 MiB on 64-bit systems) comes from the arenas, and the free room at
// an arena's top is kept up to twice that: a worker's next map finds its
// buffers there instead of mapping and faulting in fresh pages. Both are
// fixed together: a low mapping threshold alone maps every map afresh, a
// high trim threshold alone leaves the allocator to raise its mapping
// threshold and give the arena's top back after each map all the same.
constexpr int kKeptBlockBytes = 32 << 20;
constexpr int kKeptTopBytes = 2 * kKeptBlockBytes;

struct Start {
    void (*body)(void*);
    void* context;
};

void* runStart(void* argument) {
    const Start start = *static_cast<Start*>(argument);
    std::free(argument);
    start.body(start.context);
    return nullptr;
}

}  // namespace

std::optional<Thread> startThread(void (*body)(void*), void* context) {
    void* memory = std::malloc(sizeof(Start));
    if (memory == nullptr) {
        return std::nullopt;
    }
    auto* start = new (memory) Start{body, context};
    pthread_attr_t attributes;
    pthread_t thread;
    const bool started = pthread_attr_init(&attributes) == 0 &&
                         pthread_attr_setstacksize(&attributes, kStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, runStart, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        std::free(memory);
        return std::nullopt;
    }
    static_assert(sizeof(pthread_t) <= sizeof(void*));
    return Thread{reinterpret_cast<void*>(thread)};
}

void joinThread(Thread thread) { pthread_join(reinterpret_cast<pthread_t>(thread.handle), nullptr); }

// Without a limit the address space costs nothing, and the threads' own
// arenas spare them waiting for each other's allocations: they are kept.
void shareTheAllocatorsMemory() {
#ifdef M_ARENA_MAX
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        mallopt(M_MMAP_THRESHOLD, kKeptBlockBytes);
        mallopt(M_TRIM_THRESHOLD, kKeptTopBytes);
        return;
    }
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

}  // namespace mapscripts::scan
