#include <windows.h>

#include <atomic>

#include "scan/stop.h"

namespace mapscripts::scan {

namespace {

StopRequest stopRequest{};
std::atomic<bool> watching{false};

// Windows calls this on a thread of its own. Ctrl-C and Ctrl-Break would
// end the process once it returns FALSE, a closing console once it returns
// at all: it returns never, and the run ends the process itself once the
// writes under way have finished (endByStop).
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    if (!watching.load()) {
        return FALSE;
    }
    stopRequest.request(stopRequest.context, static_cast<int>(event));
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

std::optional<StopWatch> watchForStops(StopRequest request) {
    stopRequest = request;
    watching.store(true);
    if (::SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0) {
        watching.store(false);
        return std::nullopt;
    }
    return StopWatch{nullptr};
}

// Once the run is over, the console's events take their usual effect.
void stopWatching(StopWatch) {
    watching.store(false);
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

// A console event goes to the handler's thread alone, whatever the thread
// that writes: nothing is held per thread.
void holdStopsInThisThread() {}

// What a console program ends with when Ctrl-C ends it.
void endByStop(int) { ::ExitProcess(STATUS_CONTROL_C_EXIT); }

}  // namespace mapscripts::scan
