#pragma once

// The scan's own threads, on the platform's thread calls. A thread's
// stack is address space held for its whole life, 8 MiB by default on
// Linux, whether it is used or not: under a memory limit, a worker's map
// needs it more. std::thread cannot be given a size, so every thread of
// the scan is started here, with a small one.

#include <optional>

namespace mapscripts::scan {

struct Thread {
    void* handle;
};

// Runs `body(context)` on a new thread; nothing when the system starts no
// more threads (a thread limit, or no memory for its stack).
[[nodiscard]] std::optional<Thread> startThread(void (*body)(void* context), void* context);

// Waits for the thread's end.
void joinThread(Thread thread);

// Called once, before the first thread starts. The C library's allocator
// gives threads memory arenas of their own, each holding 64 MiB of address
// space that it keeps once reserved: under an address-space limit, a map
// that ran short beside the other workers would then find no more room
// when it is tried again alone. Under such a limit every thread takes its
// memory from one arena instead, and every block as large as a map goes
// straight back to the system when it is freed. Without one, the blocks
// of a map stay in the arenas for the next map instead of going back to
// the system after each.
void shareTheAllocatorsMemory();

}  // namespace mapscripts::scan
