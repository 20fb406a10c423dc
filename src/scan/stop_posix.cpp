#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "scan/stop.h"

namespace mapscripts::scan {

namespace {

// These never end a process by default: a terminal's job control stops and
// continues it, and the rest are ignored. The watcher leaves them to take
// their usual effect.
constexpr int kHarmless[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGWINCH, SIGURG};

[[nodiscard]] sigset_t endingSignals() {
    sigset_t ending;
    sigfillset(&ending);
    for (const int signal : kHarmless) {
        sigdelset(&ending, signal);
    }
    return ending;
}

// The one thread that takes the signals that end a run: INT, TERM, HUP,
// QUIT, ALRM, USR1, USR2, XCPU, PIPE and the rest.
void* watchSignals(void* argument) {
    const StopRequest request = *static_cast<StopRequest*>(argument);
    std::free(argument);
    sigset_t harmless;
    sigemptyset(&harmless);
    for (const int signal : kHarmless) {
        sigaddset(&harmless, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &harmless, nullptr);
    const sigset_t ending = endingSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&ending, &signal) == 0) {
            request.request(request.context, signal);
        }
    }
    return nullptr;
}

}  // namespace

bool watchForStops(StopRequest request) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    auto* argument = static_cast<StopRequest*>(std::malloc(sizeof(StopRequest)));
    pthread_t watcher;
    if (argument != nullptr) {
        *argument = request;
        if (pthread_create(&watcher, nullptr, watchSignals, argument) != 0) {
            std::free(argument);
            argument = nullptr;
        }
    }
    if (argument == nullptr) {
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        return false;
    }
    pthread_detach(watcher);
    return true;
}

void endByStop(int stop) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(stop, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, stop);
    // raise() sends it to this thread, which alone unblocks it.
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(stop);
    // A signal whose default is to be ignored, sent from outside.
    _exit(128 + stop);
}

}  // namespace mapscripts::scan
