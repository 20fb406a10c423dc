#include <windows.h>
#include <process.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "scan/threads.h"

namespace mapscripts::scan {

namespace {

// The address space reserved for each thread's stack, as on POSIX.
constexpr unsigned kStackBytes = 512 << 10;

struct Start {
    void (*body)(void*);
    void* context;
};

unsigned __stdcall runStart(void* argument) {
    const Start start = *static_cast<Start*>(argument);
    std::free(argument);
    start.body(start.context);
    return 0;
}

}  // namespace

// _beginthreadex, not CreateThread: the thread uses the C runtime.
std::optional<Thread> startThread(void (*body)(void*), void* context) {
    void* memory = std::malloc(sizeof(Start));
    if (memory == nullptr) {
        return std::nullopt;
    }
    auto* start = new (memory) Start{body, context};
    const std::uintptr_t thread =
        ::_beginthreadex(nullptr, kStackBytes, runStart, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        std::free(memory);
        return std::nullopt;
    }
    return Thread{reinterpret_cast<void*>(thread)};
}

void joinThread(Thread thread) {
    ::WaitForSingleObject(static_cast<HANDLE>(thread.handle), INFINITE);
    ::CloseHandle(static_cast<HANDLE>(thread.handle));
}

// Windows' heap keeps no address space per thread.
void shareTheAllocatorsMemory() {}

}  // namespace mapscripts::scan
