/*
 * Folds one target's result into the run's totals: files and bugged are counted whatever the
 * outcome, and the tally of the outcome's row then adds to at most one further counter.
 */
#include "scan/result.h"

namespace mapscripts::scan {

void count(Counts& counts, const TargetResult& result) {
    ++counts.files;
    counts.bugged += result.foundBugged ? 1 : 0;
    switch (rowOf(result.outcome).tally) {
        case Tally::Repaired: ++counts.repaired; break;
        case Tally::Damaged: ++counts.damaged; break;
        case Tally::NotMaps: ++counts.notMaps; break;
        case Tally::Unreadable: ++(result.foundBugged ? counts.unwritable : counts.unreadable); break;
        case Tally::Unwritable: ++counts.unwritable; break;
        case Tally::KeptBeside: ++counts.keptBeside; break;
        case Tally::None: break;
    }
}

}  // namespace mapscripts::scan
