#include "scan/scan_main.h"

#include <thread>

#include "console/console.h"
#include "console/say.h"
#include "scan/folder_walk.h"
#include "scan/scan_options.h"
#include "scan/scan_run.h"
#include "scan/stop.h"

namespace mapscripts::scan {

int runMain(int argc, const char* const* argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.parsed) {
        case Parsed::Help: return static_cast<int>(say(messages::ScanUsage, programName(argc, argv, "mapscripts-scan")));
        case Parsed::UsageError: return static_cast<int>(say(messages::ScanUsageError, programName(argc, argv, "mapscripts-scan")));
        case Parsed::Run: break;
    }
    const std::vector<Target> targets = collectTargets(line.options.paths);
    const RunEnd end = runScan(resolveSettings(line.options, targets.size(), console::inputIsInteractive(),
                                               std::thread::hardware_concurrency()),
                               targets);
    console::flush();
    if (end.stop != 0) {
        endByStop(end.stop);
    }
    return static_cast<int>(end.status);
}

}  // namespace mapscripts::scan
