#include "map/check.h"

#include "map/walk.h"

namespace mapscripts {

namespace {

struct DefectCheck {
    bool bugged = false;

    void sequenceStart(int, std::int32_t, std::int64_t) {}

    void countedBlock(const CountedBlock& counted) {
        const BlockTrailer& trailer = counted.block.trailer;
        if (counted.isLast) {
            bugged |= trailer.usedCount != counted.lastBlockExpected || trailer.unknownWord != 0;
        } else {
            bugged |= trailer.usedCount != kDescriptorsPerBlock;
        }
    }

    void unusedBlock(const ScriptBlock&) {}
};

}  // namespace

Verdict checkScriptSection(ImageBytes image, std::int64_t& cursor) {
    DefectCheck check;
    const std::optional<std::int64_t> endOffset = walkScriptSection(image, cursor, check);
    if (!endOffset) {
        return Verdict::Damaged;
    }
    cursor = *endOffset;
    return check.bugged ? Verdict::Bugged : Verdict::NotBugged;
}

}  // namespace mapscripts
