#include "map/repair.h"

#include <cstring>

#include "map/walk.h"

namespace mapscripts {

namespace {

// The write position never overtakes the walk's cursor: each piece is
// moved from where the walk just read it, and the unused blocks are
// skipped. So the output stays within the image's size, and an image
// repaired in place loses no byte before the walk has read it.
struct SectionRepair {
    ImageBytes image;
    std::span<std::uint8_t> out;
    std::int64_t written = 0;

    void move(std::int64_t from, std::int64_t length) {
        std::memmove(out.data() + written, image.data() + from, static_cast<std::size_t>(length));
        written += length;
    }

    static constexpr bool kShowsBlocksBeforeTheEnd = false;

    void sequenceStart(int, std::int32_t, std::int64_t countOffset) { move(countOffset, kCountSize); }

    void countedBlock(const CountedBlock& counted) {
        move(counted.block.begin, counted.block.end - counted.block.begin);
        const BlockTrailer expected = expectedTrailer(counted);
        const std::int64_t trailerAt = written - kTrailerSize;
        writeBE32(out, trailerAt, expected.usedCount);
        writeBE32(out, trailerAt + 4, expected.unknownWord);
    }

    void unusedBlock(const ScriptBlock&) {}
};

}  // namespace

std::optional<std::int64_t> repairMap(ImageBytes image, std::int64_t startOffset, std::span<std::uint8_t> out) {
    if (!fits(image, 0, startOffset)) {
        return std::nullopt;
    }
    SectionRepair repair{image, out};
    repair.move(0, startOffset);
    const std::optional<std::int64_t> endOffset = walkScriptSection(image, startOffset, repair);
    if (!endOffset) {
        return std::nullopt;
    }
    repair.move(*endOffset, static_cast<std::int64_t>(image.size()) - *endOffset);
    return repair.written;
}

}  // namespace mapscripts
