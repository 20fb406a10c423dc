#pragma once

// The platform's side of stopping a scan from outside. On POSIX, signal
// masks belong to threads: a signal delivered to any thread that does not
// block it would end the process in the middle of another thread's write.
// So every thread blocks every signal that ends a run or stops the
// process, and one thread waits for those signals. On Windows, the console
// handler does the same for Ctrl-C, Ctrl-Break and the closing console.

#include <optional>

namespace mapscripts::scan {

// Told, on the watcher's own thread, of what comes from outside.
struct StopRequest {
    // The signal or console event that asks the run to end. It may return,
    // or end the process itself.
    void (*request)(void* context, int stop);
    // The process is to be suspended (Ctrl-Z, or another job-control
    // stop): returns once no write is under way, and no write may start
    // until `resume`, told once the process goes on.
    void (*suspend)(void* context);
    void (*resume)(void* context);
    void* context;
};

// The watcher of a run, from watchForStops to stopWatching.
struct StopWatch {
    void* watcher;
};

// Blocks every signal that could end or stop the process in this thread,
// and starts the one thread that waits for them and hands each on to
// `request`; it returns once that thread blocks them too. Called before
// any other thread is started. Nothing when no watcher could be had: the
// signals then take their usual effect.
[[nodiscard]] std::optional<StopWatch> watchForStops(StopRequest request);

// Ends the watcher; `request` is never called again once this returns.
void stopWatching(StopWatch watch);

// Blocks them in a thread started afterwards, for its whole life: called
// first thing, before the thread may touch a file.
void holdStopsInThisThread();

// A write into a closed pipe asks the writing thread alone to stop, where
// the watcher never sees it: the stop that the last output of this thread
// asked for, taken, or 0 when none did.
[[nodiscard]] int takeStopAskedByOutput();

// Whether the output can ask for a stop at all: standard output or
// standard error is a pipe or a socket, whose reader may go away. A file,
// a terminal or a device never does; the type of either is the same for
// the whole run.
[[nodiscard]] bool outputMayAskStop();

// Ends the process as `stop` would have ended it, had nothing held it.
[[noreturn]] void endByStop(int stop);

}  // namespace mapscripts::scan
