#include "map/check.h"

#include "map/walk.h"

namespace mapscripts {

namespace {

struct DefectCheck {
    bool bugged = false;

    static constexpr bool kShowsBlocksBeforeTheEnd = false;

    void sequenceStart(int, std::int32_t, std::int64_t) {}

    void countedBlock(const CountedBlock& counted) { bugged |= trailerFaults(counted).any(); }

    void unusedBlock(const ScriptBlock&) {}
};

}  // namespace

Verdict checkScriptSection(ImageBytes image, std::int64_t startOffset) {
    DefectCheck check;
    if (!walkScriptSection(image, startOffset, check)) {
        return Verdict::Damaged;
    }
    return check.bugged ? Verdict::Bugged : Verdict::NotBugged;
}

}  // namespace mapscripts
