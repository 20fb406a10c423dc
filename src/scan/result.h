#pragma once

// What became of one target, and the run's counts: what the output formats
// print and the exit status is made of.

#include <cstdint>
#include <optional>
#include <string>

#include "judge/judge.h"
#include "judge/outcome.h"

namespace mapscripts::scan {

struct TargetResult {
    Outcome outcome = Outcome::CannotOpen;
    // Found bugged before what came of it: a repair that failed still
    // reports a bugged map.
    bool foundBugged = false;
    // The prompt, which names the map bugged, was shown for it.
    bool asked = false;
    // Nothing when the file is in no storage form or was not read.
    std::optional<StorageForm> form;
    std::int64_t wrongBlocks = 0;
    std::int64_t strayBlocks = 0;
    // Where the walk of a damaged map stopped (Judgement::damagedAt).
    std::optional<std::int64_t> damagedAt;
    // What the outcome's message says beside the path (numbersOf).
    MessageNumbers numbers;
    // Where a link to the map led, beside which its repair's files lie
    // (StoreDetail::besideOf); empty for a map that is no link.
    std::string besideOf;
};

struct Counts {
    std::uint64_t files = 0;
    std::uint64_t bugged = 0;
    std::uint64_t repaired = 0;
    std::uint64_t damaged = 0;
    std::uint64_t notMaps = 0;
    std::uint64_t unreadable = 0;
    // Bugged maps whose repair could not be written.
    std::uint64_t unwritable = 0;
    // Maps left as they were for the files beside them (Tally::KeptBeside).
    std::uint64_t keptBeside = 0;
    // Targets that a stop left unjudged.
    std::uint64_t notScanned = 0;
};

// Adds a target's result to the counts, by its outcome's tally. A map
// found bugged is counted bugged, and as not written, not as unreadable,
// when its repair could not be had or opened.
void count(Counts& counts, const TargetResult& result);

}  // namespace mapscripts::scan
