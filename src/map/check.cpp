/*
 * Judges a section by passing DefectCheck to walkScriptSection, whose callbacks only gather
 * counts; the verdict is set afterwards. An unfinished walk outranks wrong blocks: three found
 * before the stop still give Damaged.
 */
#include "map/check.h"

#include "map/walk.h"

namespace mapscripts {

namespace {

struct DefectCheck {
    SectionCheck found{Verdict::NotBugged};

    static constexpr bool kShowsBlocksBeforeTheEnd = false;

    void sequenceStart(int, std::int32_t, std::int64_t) {}

    // Adds one per block, even when both trailer words are wrong.
    void countedBlock(const CountedBlock& counted) { found.wrongBlocks += trailerFaults(counted).any() ? 1 : 0; }

    void unusedBlock(const ScriptBlock&) { ++found.strayBlocks; }

    void walkStopped(std::int64_t offset) { found.stoppedAt = offset; }
};

}  // namespace

SectionCheck checkScriptSection(ImageBytes image, std::int64_t startOffset) {
    DefectCheck check;
    if (!walkScriptSection(image, startOffset, check)) {
        check.found.verdict = Verdict::Damaged;
    } else if (check.found.wrongBlocks > 0) {
        check.found.verdict = Verdict::Bugged;
    }
    return check.found;
}

}  // namespace mapscripts
