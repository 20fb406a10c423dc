#pragma once

#include <cstdint>
#include <optional>

#include "map/fields.h"

namespace mapscripts {

// The script section is five sequences back to back. Each is a count word,
// then ceil(count / 16) counted blocks; behind the first four sequences,
// when their count is not 0, any number of stray unused blocks may follow.
// A block is 16 descriptors and an 8-byte trailer. The section carries no
// length of its own: only this walk tells where it ends.
inline constexpr int kSequenceCount = 5;
inline constexpr int kDescriptorsPerBlock = 16;
inline constexpr std::int64_t kCountSize = 4;
inline constexpr std::int64_t kTrailerSize = 8;
// A word at least this large behind a sequence's counted blocks is the
// first word of an unused block: its top byte is 0x01 to 0x7F, which no
// sensible count has, and a descriptor's type byte does.
inline constexpr std::int32_t kUnusedBlockThreshold = 0x01000000;

// `value` rounded up to a multiple of `step` (step > 0) with truncating
// division, so zero, multiples and every negative value come back as they
// are. Wider than 32 bits: 2147483647 rounds up to 2147483648.
[[nodiscard]] constexpr std::int64_t roundUpToMultiple(std::int32_t value, std::int32_t step) {
    const std::int32_t remainder = value % step;
    return remainder > 0 ? std::int64_t{value} - remainder + step : value;
}

// A descriptor's first byte, read as signed, picks its length.
[[nodiscard]] constexpr std::int64_t descriptorSize(std::int8_t typeByte) {
    switch (typeByte) {
        case 1: return 72;
        case 2: return 68;
        default: return 64;
    }
}

// The shortest a block can be: 16 descriptors of the shortest size and the
// trailer.
inline constexpr std::int64_t kShortestBlockSize = kDescriptorsPerBlock * descriptorSize(0) + kTrailerSize;

// Whether `blockCount` blocks, each as short as a block can be, fit in the
// image from `cursor` on. Behind the bounds test it makes a count that the
// image cannot hold damaged before a block of it is read: a count of
// 2147483647 would otherwise be walked across the whole image first. Exact
// in 64 bits: 134217728 blocks need less than 2^38 bytes.
[[nodiscard]] constexpr bool blocksCanFit(ImageBytes image, std::int64_t cursor, std::int64_t blockCount) {
    return blockCount <= 0 || fits(image, cursor, blockCount * kShortestBlockSize);
}

struct SequenceLayout {
    // Zero or negative for a negative count: no counted block then.
    std::int64_t blockCount;
    // Descriptors the last counted block should use: 1 to 16 for a count
    // of 1 or more, meaningless without counted blocks.
    std::int32_t lastBlockUsedCount;
};

[[nodiscard]] constexpr SequenceLayout sequenceLayout(std::int32_t count) {
    const std::int32_t inLastBlock = count % kDescriptorsPerBlock;
    return {roundUpToMultiple(count, kDescriptorsPerBlock) / kDescriptorsPerBlock,
            inLastBlock == 0 ? kDescriptorsPerBlock : inLastBlock};
}

// Steps over one block: on entry `cursor` is the offset of its first
// descriptor, on return the offset behind its trailer. Returns the
// trailer's used count, or nothing, with `cursor` unchanged, when a
// descriptor's first word or the 8-byte trailer lies outside the image. On
// success the whole block, trailer included, is inside the image.
[[nodiscard]] std::optional<std::int32_t> walkBlock(ImageBytes image, std::int64_t& cursor);

// True when an unused block starts at `cursor`. A word outside the image
// starts none; the next count read at the same place then stops the walk.
[[nodiscard]] bool startsUnusedBlock(ImageBytes image, std::int64_t cursor);

struct BlockTrailer {
    std::int32_t usedCount;
    std::int32_t unknownWord;
};

// A block as the section walk hands it on: [begin, end) lies inside the
// image, and the trailer is the block's last 8 bytes.
struct ScriptBlock {
    std::int64_t begin;
    std::int64_t end;
    BlockTrailer trailer;
};

// A counted block with what its sequence expects of it.
struct CountedBlock {
    int sequence;
    std::int64_t index;
    bool isLast;
    std::int32_t lastBlockUsedCount;
    ScriptBlock block;
};

// What a counted block's trailer should say, the one rule that the check,
// the repair and the page's picture share. A block before the last of its
// sequence uses all 16 descriptors and its unknown word is free, so the
// rule keeps the word the block has; the last block uses the count's
// remainder (16 when none) and a zero unknown word.
[[nodiscard]] constexpr BlockTrailer expectedTrailer(const CountedBlock& counted) {
    if (!counted.isLast) {
        return {kDescriptorsPerBlock, counted.block.trailer.unknownWord};
    }
    return {counted.lastBlockUsedCount, 0};
}

// Which words of a counted block's trailer break the rule above.
struct TrailerFaults {
    bool usedCount;
    bool unknownWord;

    [[nodiscard]] constexpr bool any() const { return usedCount || unknownWord; }
};

[[nodiscard]] constexpr TrailerFaults trailerFaults(const CountedBlock& counted) {
    const BlockTrailer expected = expectedTrailer(counted);
    return {counted.block.trailer.usedCount != expected.usedCount,
            counted.block.trailer.unknownWord != expected.unknownWord};
}

// The one walk over a script section that the check, the repair and the
// report share. `visitor` is told, in file order:
//   sequenceStart(int sequence, std::int32_t count, std::int64_t countOffset)
//   countedBlock(const CountedBlock&)
//   unusedBlock(const ScriptBlock&)
// Returns the section's end offset, the offset behind sequence 4; or
// nothing when the walk would read outside the image (a start offset
// outside it included). A stopped walk has told the visitor everything it
// read before the stop, and then, when the visitor asks for it,
//   walkStopped(std::int64_t offset)
// with the offset of what it could not read: a count word or a block that
// runs off the image, or a count whose blocks the image cannot hold.
//
// A sequence whose counted blocks cannot fit in the rest of the image
// stops the walk before the first of them is read, for a visitor that only
// judges. One that shows what the section holds (the report, the page's
// picture) sets `kShowsBlocksBeforeTheEnd` and is told every block that
// lies in the image first. Every visitor says which it is.
template <typename Visitor>
[[nodiscard]] std::optional<std::int64_t> walkScriptSection(ImageBytes image, std::int64_t startOffset,
                                                           Visitor& visitor) {
    std::int64_t cursor = startOffset;
    const auto stopAt = [&](std::int64_t offset) -> std::optional<std::int64_t> {
        if constexpr (requires { visitor.walkStopped(offset); }) {
            visitor.walkStopped(offset);
        }
        return std::nullopt;
    };
    const auto nextBlock = [&]() -> std::optional<ScriptBlock> {
        const std::int64_t begin = cursor;
        const std::optional<std::int32_t> usedCount = walkBlock(image, cursor);
        if (!usedCount) {
            return std::nullopt;
        }
        return ScriptBlock{begin, cursor, {*usedCount, readBE32(image, cursor - 4)}};
    };

    for (int sequence = 0; sequence < kSequenceCount; ++sequence) {
        if (!fits(image, cursor, kCountSize)) {
            return stopAt(cursor);
        }
        const std::int32_t count = readBE32(image, cursor);
        visitor.sequenceStart(sequence, count, cursor);
        cursor += kCountSize;
        if (count == 0) {
            continue;
        }
        const SequenceLayout layout = sequenceLayout(count);
        if (!Visitor::kShowsBlocksBeforeTheEnd && !blocksCanFit(image, cursor, layout.blockCount)) {
            return stopAt(cursor - kCountSize);
        }
        // Every counted block is at least kShortestBlockSize long, so a
        // huge count runs out of image after at most size / 1032 blocks.
        for (std::int64_t index = 0; index < layout.blockCount; ++index) {
            const std::optional<ScriptBlock> block = nextBlock();
            if (!block) {
                return stopAt(cursor);
            }
            visitor.countedBlock(CountedBlock{sequence, index, index == layout.blockCount - 1,
                                              layout.lastBlockUsedCount, *block});
        }
        // Whatever follows the last sequence's blocks is the rest of the map.
        if (sequence == kSequenceCount - 1) {
            break;
        }
        while (startsUnusedBlock(image, cursor)) {
            const std::optional<ScriptBlock> block = nextBlock();
            if (!block) {
                return stopAt(cursor);
            }
            visitor.unusedBlock(*block);
        }
    }
    return cursor;
}

}  // namespace mapscripts
