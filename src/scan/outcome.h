#pragma once

// What became of one target, and the run's counts: what the output formats
// print and the exit status is made of.

#include <cstdint>
#include <optional>

#include "judge/judge.h"
#include "judge/messages.h"
#include "scan/folder_walk.h"

namespace mapscripts::scan {

enum class Verdict {
    NotBugged,
    // Bugged and left as it was: checked, stopped, or no answer came.
    Bugged,
    Repaired,
    Declined,
    Damaged,
    NotGzip,
    NotFallout2Map,
    // The file or folder could not be opened or read; or, for a repair,
    // the file could not be opened for writing.
    CannotOpen,
    // The repair was not written, and the file holds its original bytes.
    CannotWrite,
    // The repair was not written, and putting the original back failed.
    CannotRestore,
    Changed,
    OutOfMemory,
};

struct Outcome {
    Verdict verdict = Verdict::CannotOpen;
    // Found bugged before what came of it: a repair that failed still
    // reports a bugged map.
    bool foundBugged = false;
    // The prompt, which names the map bugged, was shown for it.
    bool asked = false;
    // Nothing when the file is in no storage form or was not read.
    std::optional<StorageForm> form;
    std::int64_t wrongBlocks = 0;
    std::int64_t strayBlocks = 0;
};

struct Counts {
    std::uint64_t files = 0;
    std::uint64_t bugged = 0;
    std::uint64_t repaired = 0;
    std::uint64_t damaged = 0;
    std::uint64_t notMaps = 0;
    std::uint64_t unreadable = 0;
    // Targets that a stop left unjudged.
    std::uint64_t notScanned = 0;
};

void count(Counts& counts, const Outcome& outcome);

// The status `mapscripts` would end with on the map: an uncompressed map
// or one under another gzip header as its template-header copy, and a file
// found in a folder that is no map as 0.
[[nodiscard]] ExitStatus statusOf(const Outcome& outcome, const Target& target);

}  // namespace mapscripts::scan
