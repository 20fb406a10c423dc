#pragma once

namespace mapscripts::scan {

// One whole run of mapscripts-scan: the usage text, or every target judged
// and the summary. A run stopped by a signal ends the process by it.
[[nodiscard]] int runMain(int argc, const char* const* argv);

}  // namespace mapscripts::scan
