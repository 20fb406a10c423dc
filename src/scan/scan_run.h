#pragma once

#include <vector>

#include "judge/messages.h"
#include "scan/folder_walk.h"
#include "scan/scan_options.h"

namespace mapscripts::scan {

struct RunEnd {
    // The largest status of any target (statusOf in judge/outcome.h).
    ExitStatus status;
    // The signal or console event that stopped the run, 0 when none did;
    // the process is then to end by it (endByStop).
    int stop;
};

// Judges every target on a pool of workers, repairs or asks by mode, and
// prints in target order whatever the number of jobs. Every repair goes
// through the container's write path. A stop that arrives meanwhile starts
// no new map and lets the writes under way finish; the summary then says
// what was done.
[[nodiscard]] RunEnd runScan(const Settings& settings, const std::vector<Target>& targets);

}  // namespace mapscripts::scan
