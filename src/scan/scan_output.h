#pragma once

// The scan's three output formats, all on standard output:
// - text: the lines of `mapscripts` for each map that is not clean (with
//   --all for every map), then the summary line;
// - json: JSON Lines, one object per file, then one summary object;
// - github: GitHub Actions workflow commands (::error, ::warning, ::notice)
//   for each such line, then the summary as plain text.

#include "scan/folder_walk.h"
#include "scan/result.h"
#include "scan/scan_options.h"

namespace mapscripts::scan {

// What the listing leaves out is said in no format: with NeedingAttention,
// not even in JSON, which lists every other map judged.
void printResult(Format format, Listing listing, const Target& target, const TargetResult& result);

// The end of a run: for a run that a signal or a closed console stopped,
// first the count of targets left unjudged.
void printSummary(Format format, const Counts& counts, bool stopped);

}  // namespace mapscripts::scan
