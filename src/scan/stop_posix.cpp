#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <new>
#include <sched.h>

#include "container/file_access.h"
#include "container/signal_set_posix.h"
#include "scan/stop.h"

namespace mapscripts::scan {

namespace {

using file_access::bitOf;
using file_access::KernelSignalSet;

// These never end a process by default: a terminal's job control stops and
// continues it, and the rest are ignored. The watcher leaves them to take
// their usual effect. SIGXFSZ is ignored while the hold lasts.
constexpr int kHarmless[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGWINCH, SIGURG, SIGXFSZ};

// Every signal that ends a run: INT, TERM, HUP, QUIT, ALRM, USR1, USR2,
// XCPU, PIPE, 32, 33, the real-time ones and the rest.
[[nodiscard]] KernelSignalSet endingSignals() {
    KernelSignalSet ending = ~(bitOf(SIGKILL) | bitOf(SIGSTOP));
    for (const int signal : kHarmless) {
        ending &= ~bitOf(signal);
    }
    return ending;
}

struct Watcher {
    StopRequest request;
    pthread_t thread;
    // Set once the watcher blocks the ending signals itself, with its id.
    std::atomic<bool> holding{false};
    pid_t id = 0;
    std::atomic<bool> quitting{false};
};

// What wakes the watcher when the run is over.
constexpr int kQuit = SIGUSR2;

void* watchSignals(void* argument) {
    auto* watcher = static_cast<Watcher*>(argument);
    holdStopsInThisThread();
    watcher->id = static_cast<pid_t>(::syscall(SYS_gettid));
    watcher->holding.store(true);
    sigset_t harmless;
    sigemptyset(&harmless);
    for (const int signal : kHarmless) {
        sigaddset(&harmless, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &harmless, nullptr);
    const KernelSignalSet ending = endingSignals();
    for (;;) {
        const long signal = ::syscall(SYS_rt_sigtimedwait, &ending, nullptr, nullptr, sizeof ending);
        if (watcher->quitting.load()) {
            return nullptr;
        }
        if (signal > 0) {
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
    if (pthread_create(&watcher->thread, nullptr, watchSignals, watcher) != 0) {
        watcher->~Watcher();
        std::free(memory);
        return std::nullopt;
    }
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
    pthread_join(watcher->thread, nullptr);
    watcher->~Watcher();
    std::free(watcher);
}

// The container's hold, taken for the thread's whole life and never
// released, blocks every signal that could end the process. A new thread
// inherits the mask but for 32, which the C library unblocks in it.
void holdStopsInThisThread() { file_access::holdInterruptions(); }

void endByStop(int stop) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(stop, &byDefault, nullptr);
    // The C library refuses 32 and 33, and keeps a handler of its own for
    // 33 that must never see a signal it did not send: the kernel's action
    // is asked for, and a signal that still has a handler is not sent.
    struct {
        void* handler;
        unsigned long rest[3];
    } action{};
    if (::syscall(SYS_rt_sigaction, stop, nullptr, &action, sizeof(KernelSignalSet)) == 0 &&
        action.handler == reinterpret_cast<void*>(SIG_DFL)) {
        const KernelSignalSet unblocked = bitOf(stop);
        file_access::setThreadMask(SIG_UNBLOCK, &unblocked, nullptr);
        ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), stop);
    }
    // A signal whose default is to be ignored, or that has a handler.
    _exit(128 + stop);
}

}  // namespace mapscripts::scan
