#include "map/repair.h"

#include <cstring>

#include "map/walk.h"

namespace mapscripts {

namespace {

// The write position never overtakes the walk's cursor less the start
// offset: each piece is copied from where the walk just read it, and the
// unused blocks are skipped. So the output stays within the image's size.
struct SectionRepair {
    ImageBytes image;
    std::span<std::uint8_t> out;
    std::int64_t written = 0;

    void copy(std::int64_t from, std::int64_t length) {
        std::memcpy(out.data() + written, image.data() + from, static_cast<std::size_t>(length));
        written += length;
    }

    void sequenceStart(int, std::int32_t, std::int64_t countOffset) { copy(countOffset, kCountSize); }

    void countedBlock(const CountedBlock& counted) {
        copy(counted.block.begin, counted.block.end - counted.block.begin);
        const std::int64_t usedCountAt = written - kTrailerSize;
        if (counted.isLast) {
            writeBE32(out, usedCountAt, counted.lastBlockExpected);
            writeBE32(out, usedCountAt + 4, 0);
        } else {
            writeBE32(out, usedCountAt, kDescriptorsPerBlock);
        }
    }

    void unusedBlock(const ScriptBlock&) {}
};

}  // namespace

std::optional<std::int64_t> repairScriptSection(ImageBytes image, std::int64_t startOffset,
                                                std::span<std::uint8_t> repairBuffer) {
    SectionRepair repair{image, repairBuffer};
    if (!walkScriptSection(image, startOffset, repair)) {
        return std::nullopt;
    }
    return repair.written;
}

}  // namespace mapscripts
