#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <sched.h>

#include "container/file_access.h"
#include "container/signal_set_posix.h"
#include "scan/stop.h"
#include "scan/threads.h"

namespace mapscripts::scan {

namespace {

using file_access::bitOf;
using file_access::KernelSignalSet;

// These never end a process by default: SIGCONT continues it, and the rest
// are ignored. The watcher leaves them to take their usual effect. SIGXFSZ
// is ignored while the hold lasts.
constexpr int kHarmless[] = {SIGCONT, SIGCHLD, SIGWINCH, SIGURG, SIGXFSZ};

// These stop the whole process by default, as the file layer's hold keeps
// them from doing during a write: the watcher takes them, lets the writes
// under way finish, and only then stops the process by them.
constexpr int kSuspending[] = {SIGTSTP, SIGTTIN, SIGTTOU};

[[nodiscard]] KernelSignalSet setOf(std::span<const int> signals) {
    KernelSignalSet set = 0;
    for (const int signal : signals) {
        set |= bitOf(signal);
    }
    return set;
}

// Every signal that ends a run: INT, TERM, HUP, QUIT, ALRM, USR1, USR2,
// XCPU, PIPE, 32, 33, the real-time ones and the rest.
[[nodiscard]] KernelSignalSet endingSignals() {
    return ~(bitOf(SIGKILL) | bitOf(SIGSTOP) | setOf(kHarmless) | setOf(kSuspending));
}

struct Watcher {
    StopRequest request;
    Thread thread;
    // Set once the watcher blocks the ending signals itself, with its id.
    std::atomic<bool> holding{false};
    pid_t id = 0;
    std::atomic<bool> quitting{false};
};

// What wakes the watcher when the run is over.
constexpr int kQuit = SIGUSR2;

void sendToThisThread(int signal) { ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal); }

// The signal is let through in this thread alone and sent to it: the
// process stops there and then, and goes on here once it is continued.
void suspendBy(int signal) {
    const KernelSignalSet set = bitOf(signal);
    file_access::setThreadMask(SIG_UNBLOCK, &set, nullptr);
    sendToThisThread(signal);
    file_access::setThreadMask(SIG_BLOCK, &set, nullptr);
}

void watchSignals(void* argument) {
    auto* watcher = static_cast<Watcher*>(argument);
    holdStopsInThisThread();
    watcher->id = static_cast<pid_t>(::syscall(SYS_gettid));
    watcher->holding.store(true);
    const KernelSignalSet harmless = setOf(kHarmless);
    file_access::setThreadMask(SIG_UNBLOCK, &harmless, nullptr);
    const KernelSignalSet awaited = endingSignals() | setOf(kSuspending);
    for (;;) {
        const long signal = ::syscall(SYS_rt_sigtimedwait, &awaited, nullptr, nullptr, sizeof awaited);
        if (watcher->quitting.load()) {
            return;
        }
        if (signal <= 0) {
            continue;
        }
        if ((bitOf(static_cast<int>(signal)) & setOf(kSuspending)) != 0) {
            watcher->request.suspend(watcher->request.context);
            suspendBy(static_cast<int>(signal));
            watcher->request.resume(watcher->request.context);
        } else {
            watcher->request.request(watcher->request.context, static_cast<int>(signal));
        }
    }
}

}  // namespace

// The C library unblocks 32 and 33 in the thread that starts the first
// other thread: the hold is taken after that, before any file is touched.
std::optional<StopWatch> watchForStops(StopRequest request) {
    void* memory = std::malloc(sizeof(Watcher));
    if (memory == nullptr) {
        return std::nullopt;
    }
    auto* watcher = new (memory) Watcher{request, {}};
    const std::optional<Thread> thread = startThread(watchSignals, watcher);
    if (!thread) {
        watcher->~Watcher();
        std::free(memory);
        return std::nullopt;
    }
    watcher->thread = *thread;
    holdStopsInThisThread();
    while (!watcher->holding.load()) {
        sched_yield();
    }
    return StopWatch{watcher};
}

// A signal that ends a run and arrives as the watcher quits is taken and
// dropped: the run it would have stopped is over.
void stopWatching(StopWatch watch) {
    auto* watcher = static_cast<Watcher*>(watch.watcher);
    watcher->quitting.store(true);
    ::syscall(SYS_tgkill, ::getpid(), watcher->id, kQuit);
    joinThread(watcher->thread);
    watcher->~Watcher();
    std::free(watcher);
}

// The container's hold, taken for the thread's whole life and never
// released, blocks every signal that could end or stop the process. A new
// thread inherits the mask but for 32, which the C library unblocks in it.
void holdStopsInThisThread() { file_access::holdInterruptions(); }

// SIGPIPE raised by this thread's own write stays pending on this thread,
// which holds it; taken here without waiting.
int takeStopAskedByOutput() {
    const KernelSignalSet pipe = bitOf(SIGPIPE);
    const timespec now{};
    return ::syscall(SYS_rt_sigtimedwait, &pipe, nullptr, &now, sizeof pipe) == SIGPIPE ? SIGPIPE : 0;
}

bool outputMayAskStop() {
    const auto mayBeClosed = [](int fd) {
        struct stat status {};
        return ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    };
    return mayBeClosed(STDOUT_FILENO) || mayBeClosed(STDERR_FILENO);
}

// The C library's sigaction refuses 32 and 33, and keeps a handler of its
// own for 33: the kernel's action itself is set to the default, which for
// every signal that ends a run is to end the process.
void endByStop(int stop) {
    struct {
        void* handler;
        unsigned long rest[3];
    } byDefault{};
    byDefault.handler = reinterpret_cast<void*>(SIG_DFL);
    if (::syscall(SYS_rt_sigaction, stop, &byDefault, nullptr, sizeof(KernelSignalSet)) == 0) {
        const KernelSignalSet unblocked = bitOf(stop);
        file_access::setThreadMask(SIG_UNBLOCK, &unblocked, nullptr);
        sendToThisThread(stop);
    }
    _exit(128 + stop);
}

}  // namespace mapscripts::scan
