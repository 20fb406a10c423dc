#include <windows.h>

#include <atomic>

#include "console/console.h"
#include "container/file_access.h"
#include "judge/messages.h"
#include "scan/stop.h"

namespace mapscripts::scan {

namespace {

StopRequest stopRequest{};
std::atomic<bool> watching{false};
// The run is over and its window waits for a key after Ctrl-C.
std::atomic<bool> waitingForAKey{false};


[[nodiscard]] bool isCtrlCOrBreak(int stop) { return stop == CTRL_C_EVENT + 1 || stop == CTRL_BREAK_EVENT + 1; }

// Windows calls this on a thread of its own, and wine holds the console's
// lock meanwhile, which SetConsoleCtrlHandler takes too. Ctrl-C and
// Ctrl-Break are handled once the stop is asked for: the run ends the
// process itself once the writes under way have finished (endByStop). A
// closing console would end it as soon as this returned at all: for those
// events it returns never.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    // Closing the window that waits for a key after Ctrl-C ends it at once,
    // as Ctrl-C would have.
    if (waitingForAKey.load() && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        ::ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    if (!watching.load()) {
        return FALSE;
    }
    // A stop of 0 is none, and CTRL_C_EVENT is 0: the stop is the event's
    // number and one.
    stopRequest.request(stopRequest.context, static_cast<int>(event) + 1);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;
    }
    ::Sleep(INFINITE);
    return TRUE;
}

}  // namespace

// The file layer's handler, which holds a write, is set up here, once,
// before any worker writes: set up by a worker's first write, it would wait
// for the console's lock while a closing console's event holds it.
std::optional<StopWatch> watchForStops(StopRequest request) {
    file_access::holdInterruptions();
    file_access::releaseInterruptions();
    stopRequest = request;
    watching.store(true);
    if (::SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0) {
        watching.store(false);
        return std::nullopt;
    }
    return StopWatch{nullptr};
}

// Once the run is over, the console's events take their usual effect: the
// handler passes them on. It stays registered, since taking it out would
// wait for the console's lock, which a closing console's event holds.
void stopWatching(StopWatch) { watching.store(false); }

// A console event goes to the handler's thread alone, whatever the thread
// that writes: nothing is held per thread.
void holdStopsInThisThread() {}

// A write into a closed pipe fails on Windows, and asks for nothing.
int takeStopAskedByOutput() { return 0; }

bool outputMayAskStop() { return false; }

// What a console program ends with when Ctrl-C ends it. On a console window
// of its own, which Explorer opened and which closes as the process ends,
// the last lines are first left there to be read, until a key is pressed;
// a closing window ends the process at once.
void endByStop(int stop) {
    if (isCtrlCOrBreak(stop)) {
        waitingForAKey.store(true);

        console::waitForAKeyInAWindowOfItsOwn(messages::CloseWindowPrompt.text);
    }
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace mapscripts::scan
