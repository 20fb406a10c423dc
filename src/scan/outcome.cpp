/*
 * Turns what became of one target into its share of the run's counts and into an exit status of
 * its own. Both functions switch on the verdict, and both look at one fact beside it: counting
 * asks whether the map was found bugged, the status whether the target was named on the command
 * line.
 */
#include "scan/outcome.h"

namespace mapscripts::scan {

void count(Counts& counts, const Outcome& outcome) {
    ++counts.files;
    counts.bugged += outcome.foundBugged ? 1 : 0;
    switch (outcome.verdict) {
        case Verdict::Repaired: ++counts.repaired; break;
        case Verdict::Damaged: ++counts.damaged; break;
        case Verdict::NotGzip:
        case Verdict::NotFallout2Map: ++counts.notMaps; break;
        case Verdict::CannotOpen:
        // A map already counted as bugged adds nothing here, so a failed repair does not show up
        // under two headings.
        case Verdict::OutOfMemory: counts.unreadable += outcome.foundBugged ? 0 : 1; break;
        case Verdict::NotBugged:
        case Verdict::Bugged:
        case Verdict::Declined:
        case Verdict::CannotWrite:
        case Verdict::CannotRestore:
        case Verdict::Changed: break;
    }
}

ExitStatus statusOf(const Outcome& outcome, const Target& target) {
    switch (outcome.verdict) {
        case Verdict::NotBugged:
        case Verdict::Repaired:
        case Verdict::Declined: return ExitStatus::Success;
        case Verdict::Bugged: return ExitStatus::Bugged;
        case Verdict::Damaged: return ExitStatus::Damaged;
        case Verdict::NotGzip:
        // A folder may hold stray files ending in ".map", so only a target that was named fails
        // for being no map.
        case Verdict::NotFallout2Map: return target.named ? ExitStatus::NotAMap : ExitStatus::Success;
        case Verdict::CannotOpen: return ExitStatus::CannotOpen;
        case Verdict::CannotWrite:
        case Verdict::CannotRestore:
        case Verdict::Changed: return ExitStatus::CannotWrite;
        // Leaves the switch for the return behind it, which also gives a value outside the listed
        // verdicts a status.
        case Verdict::OutOfMemory: break;
    }
    return ExitStatus::OutOfMemory;
}

}  // namespace mapscripts::scan
