#pragma once

#include "judge/messages.h"
#include "scan/scan_options.h"

namespace mapscripts::scan {

struct RunEnd {
    // The largest status of any target (statusOf in judge/outcome.h).
    ExitStatus status;
    // The signal or console event that stopped the run, 0 when none did;
    // the process is then to end by it (endByStop).
    int stop;
};

// Walks the PATHs of `options` (walkTargets) and judges every target as
// the walk finds it, on a pool of workers, or on the walking thread at
// one job; repairs or asks by mode, and prints in target order whatever
// the number of jobs. Every repair goes through the container's write
// path. A stop that arrives meanwhile starts no new map and lets the
// writes under way finish; the walk goes on to its end to count what is
// left, and the summary then says what was done and how many targets were
// not scanned. Called before the process starts any other thread.
[[nodiscard]] RunEnd runScan(const Options& options, bool inputIsInteractive, unsigned cores);

}  // namespace mapscripts::scan
