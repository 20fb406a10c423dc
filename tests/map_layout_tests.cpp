// Big-endian fields, the map header and the script section walk, over map
// images built in memory.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "map/fields.h"
#include "map/header.h"
#include "map/walk.h"
#include "map_builder.h"

namespace mapscripts {
namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;
using mapbuild::view;

// The first case would pass with bytes in either order, and the second gives the sign bit its
// place: 0x80 in the lowest address must make the value negative. 16777216 is 0x01000000, so a
// little-endian read would give 1 there.
TEST(BigEndianFields, ReadsSignedWordsAtAnyOffset) {
    struct Case {
        std::array<std::uint8_t, 4> bytes;
        std::int32_t value;
    };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {{0x80, 0x00, 0x00, 0x00}, std::numeric_limits<std::int32_t>::min()},
        {{0x01, 0x00, 0x00, 0x00}, 16777216},
        {{0x00, 0x00, 0x00, 0x14}, 20},
        {{0x7F, 0xFF, 0xFF, 0xFF}, std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // One byte in front, so that the word is not aligned.
        const Bytes bytes = {0xAA, c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]};
        EXPECT_EQ(readBE32(view(bytes), 1), c.value);
    }
}

// The buffer is filled with 0xAA so that a write touching a neighbouring byte shows up.
TEST(BigEndianFields, WritesMostSignificantByteFirst) {
    Bytes bytes(6, 0xAA);
    writeBE32(bytes, 1, 16);
    EXPECT_EQ(bytes, (Bytes{0xAA, 0x00, 0x00, 0x00, 0x10, 0xAA}));
    // This overlaps the first write: bytes 2 to 5 change, and byte 1 keeps the zero of the earlier
    // value. The word ends exactly at the end of the six bytes, which is still in range.
    writeBE32(bytes, 2, -1);
    EXPECT_EQ(bytes, (Bytes{0xAA, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The arguments are an offset and a length, and the range may end exactly at the buffer's end.
TEST(BigEndianFields, FitsRejectsEveryRangeOutsideTheBuffer) {
    const Bytes bytes(10);
    EXPECT_TRUE(fits(view(bytes), 0, 10));
    EXPECT_TRUE(fits(view(bytes), 6, 4));
    // An empty range at the very end fits, since offset 10 plus length 0 does not pass 10.
    EXPECT_TRUE(fits(view(bytes), 10, 0));
    EXPECT_FALSE(fits(view(bytes), 7, 4));
    EXPECT_FALSE(fits(view(bytes), -1, 4));
    // Adding 4 to this offset would overflow a signed 64-bit integer, so the check has to come to
    // false without relying on that sum.
    EXPECT_FALSE(fits(view(bytes), std::numeric_limits<std::int64_t>::max(), 4));
    // This offset does not fit in 32 bits: it is 2^32 + 236, the script section offset that one of
    // the header cases below arrives at. Offsets must therefore stay 64-bit all the way to this
    // check.
    EXPECT_FALSE(fits(view(bytes), 4294967532, 4));
    EXPECT_FALSE(fits(view(Bytes{}), 0, 4));
}

TEST(MapHeaderTest, RecognisesVersion20Only) {
    // Everything behind the first word is zero, so the version word alone decides the answer.
    const auto imageWithVersion = [](std::array<std::uint8_t, 4> first) {
        Bytes image(236);
        std::memcpy(image.data(), first.data(), 4);
        return image;
    };
    EXPECT_TRUE(isFallout2Map(view(imageWithVersion({0x00, 0x00, 0x00, 0x14}))));
    EXPECT_FALSE(isFallout2Map(view(imageWithVersion({0x00, 0x00, 0x00, 0x13}))));
    // The same 20 in little-endian order reads as 0x14000000 and is refused.
    EXPECT_FALSE(isFallout2Map(view(imageWithVersion({0x14, 0x00, 0x00, 0x00}))));
    // Four bytes are enough for a yes, so a yes does not promise that the rest of the header is
    // there. Locating the section needs its own length check.
    EXPECT_TRUE(isFallout2Map(view(Bytes{0x00, 0x00, 0x00, 0x14})));
    EXPECT_FALSE(isFallout2Map(view(Bytes{0x00, 0x00, 0x00})));
    EXPECT_FALSE(isFallout2Map(view(Bytes{})));
}

// The offset is 236, plus 4 bytes for each variable in the two counts, plus 40000 for each of the
// flag bits 0x2, 0x4 and 0x8 that is clear. Other flag bits change nothing.
TEST(MapHeaderTest, LocatesTheScriptSection) {
    struct Case {
        std::int32_t varCount1;
        std::int32_t varCount2;
        std::uint32_t mapFlags;
        std::int64_t offset;
    };
    // For {3, 5, 0xC}, 8 variables take 32 bytes and one of the three bits is clear, so 236 + 32 +
    // 40000 = 40268. With 0xE no 40000 is added, which leaves the variable counts alone to push
    // the result beyond 32 bits or below zero.
    const Case cases[] = {
        {0, 0, 0x0, 120236},
        {0, 0, 0x1, 120236},
        {3, 5, 0xC, 40268},
        {10, 0, 0xE, 276},
        {0, 0, 0xF1, 120236},
        {0, 0, 0xFFFFFFF1, 120236},
        {0, 0, 0x2, 80236},
        {1073741824, 0, 0xE, 4294967532},
        {2147483647, 2147483647, 0x0, 236 + 8 * std::int64_t{2147483647} + 120000},
        {-100, 0, 0xE, -164},
        {std::numeric_limits<std::int32_t>::min(), 0, 0xE, 236 - 4 * std::int64_t{2147483648}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The last word read starts at 48, so 52 bytes are the least that will do. Most of the
        // expected offsets lie outside this image: the function computes a place without checking
        // that it exists, and whoever uses the result must check it.
        Bytes image(52);
        writeBE32(image, 0, 20);
        writeBE32(image, 32, c.varCount1);
        writeBE32(image, 40, static_cast<std::int32_t>(c.mapFlags));
        writeBE32(image, 48, c.varCount2);
        EXPECT_EQ(locateScriptSection(view(image)), c.offset);
    }
}

TEST(MapHeaderTest, CannotLocateInAnImageShorterThanTheHeaderWords) {
    // One byte less than the word at 48 needs. The answer is no offset at all, as opposed to the
    // negative or far too large offsets that bad counts produce.
    Bytes image(51);
    writeBE32(image, 0, 20);
    EXPECT_EQ(locateScriptSection(view(image)), std::nullopt);
}

// A block holds 16 descriptors, and the last one holds what is left over, from 1 to 16. A count of
// 100 gives 7 blocks: six full ones take 96 and the last has 4. A multiple of 16 gives a full last
// block, never an empty extra one.
TEST(SequenceLayoutTest, DerivesBlocksFromTheCount) {
    struct Case {
        std::int32_t count;
        std::int64_t blockCount;
        std::int32_t lastBlockUsedCount;
    };
    // The counts near the top of the range would overflow 32 bits when rounded up: 2147483647
    // becomes 2147483648, which divided by 16 is 134217728.
    const Case cases[] = {
        {1, 1, 1},     {15, 1, 15},    {16, 1, 16},   {17, 2, 1},
        {32, 2, 16},   {33, 3, 1},     {100, 7, 4},   {2147483633, 134217728, 1},
        {2147483647, 134217728, 15},   {2147483632, 134217727, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const SequenceLayout layout = sequenceLayout(c.count);
        EXPECT_EQ(layout.blockCount, c.blockCount);
        EXPECT_EQ(layout.lastBlockUsedCount, c.lastBlockUsedCount);
    }
    // Negative counts are left as they are by the rounding, then divided toward zero: -1 gives 0
    // blocks and -16 gives -1. A loop over blocks must therefore treat a negative block count as
    // none.
    EXPECT_EQ(sequenceLayout(-1).blockCount, 0);
    EXPECT_EQ(sequenceLayout(-16).blockCount, -1);
    EXPECT_LE(sequenceLayout(std::numeric_limits<std::int32_t>::min()).blockCount, 0);
}

// A block before the last must say 16, and its second word may be anything. The last block must
// say the remainder, and its second word must be 0.
TEST(TrailerRule, SaysWhatEachCountedBlocksTrailerShould) {
    struct Case {
        const char* name;
        bool isLast;
        std::int32_t lastBlockUsedCount;
        BlockTrailer trailer;
        BlockTrailer expected;
        TrailerFaults faults;
    };
    // In the first three cases lastBlockUsedCount is 1 although the block is not the last, which
    // shows that the value is ignored there. The second case expects the -7 it was given: the
    // expected trailer copies a free word from the block, so writing it back would change nothing.
    const Case cases[] = {
        {"a full block", false, 1, {16, 0}, {16, 0}, {false, false}},
        {"a full block's word is free", false, 1, {16, -7}, {16, -7}, {false, false}},
        {"a block before the last that says 15", false, 1, {15, 0}, {16, 0}, {true, false}},
        {"the last block with the remainder", true, 5, {5, 0}, {5, 0}, {false, false}},
        {"the last block of a multiple of 16", true, 16, {16, 0}, {16, 0}, {false, false}},
        {"the last block with another count", true, 5, {16, 0}, {5, 0}, {true, false}},
        {"the last block with a word", true, 5, {5, 9}, {5, 0}, {false, true}},
        {"the last block all wrong", true, 1, {0, -1}, {1, 0}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The begin and end offsets, 0 and 1032, are filler here: the cases differ in the trailer
        // and in the two fields before the block.
        const CountedBlock counted{0, 0, c.isLast, c.lastBlockUsedCount, {0, 1032, c.trailer}};
        const BlockTrailer expected = expectedTrailer(counted);
        EXPECT_EQ(expected.usedCount, c.expected.usedCount);
        EXPECT_EQ(expected.unknownWord, c.expected.unknownWord);
        const TrailerFaults faults = trailerFaults(counted);
        EXPECT_EQ(faults.usedCount, c.faults.usedCount);
        EXPECT_EQ(faults.unknownWord, c.faults.unknownWord);
        EXPECT_EQ(faults.any(), c.faults.usedCount || c.faults.unknownWord);
    }
}

// A value with no positive remainder comes back unchanged, so negative values are not rounded at
// all: -17 stays -17 and does not become -16. The last case needs a 64-bit result.
TEST(SequenceLayoutTest, RoundsUpWithTruncatingDivision) {
    EXPECT_EQ(roundUpToMultiple(0, 16), 0);
    EXPECT_EQ(roundUpToMultiple(1, 16), 16);
    EXPECT_EQ(roundUpToMultiple(32, 16), 32);
    EXPECT_EQ(roundUpToMultiple(-1, 16), -1);
    EXPECT_EQ(roundUpToMultiple(-17, 16), -17);
    EXPECT_EQ(roundUpToMultiple(2147483647, 16), 2147483648);
}

// A descriptor takes 72 bytes for type 1, 68 for type 2 and 64 for any other type tried here.
// Sixteen of them and an 8-byte trailer make a block, so all type 1 gives 16 * 72 + 8 = 1160.
TEST(WalkBlockTest, SizesEachDescriptorByItsTypeByte) {
    struct Case {
        const char* name;
        Block block;
        std::int64_t length;
    };
    // The type is the top byte of the first word. 0x02FFFFFF is type 2 whatever its lower bytes
    // hold, and 0x00000001 is type 0. 0x81 must count as its own type: dropping its high bit would
    // turn it into type 1 and add 8 bytes.
    Block mixed = Block::uniform(0);
    mixed.firstWords[0] = 0x01000000;
    mixed.firstWords[1] = 0x02FFFFFF;
    mixed.firstWords[2] = 0x00000001;
    mixed.firstWords[3] = 0x03000000;
    mixed.firstWords[4] = static_cast<std::int32_t>(0x81000000);
    const Case cases[] = {
        {"all type 0", Block::uniform(0), 1032},
        {"all type 1", Block::uniform(0x01000000), 1160},
        {"all type 2", Block::uniform(0x02000000), 1096},
        {"type 0x7F", Block::uniform(0x7F000000), 1032},
        {"type 0x81", Block::uniform(static_cast<std::int32_t>(0x81000000)), 1032},
        {"1, 2, 0, 3, 0x81 then 0", mixed, 72 + 68 + 64 + 64 + 64 + 11 * 64 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapBuilder map;
        // The extra word behind the block keeps its end apart from the image's end, so a cursor
        // that simply ran to the end would fail.
        map.block(Block{7, 9, c.block.firstWords}).word(0);
        std::int64_t cursor = map.start();
        // The result is the used count from the trailer, and the cursor moves past the block as a
        // side effect.
        EXPECT_EQ(walkBlock(view(map.image()), cursor), 7);
        EXPECT_EQ(cursor, map.start() + c.length);
    }
}

TEST(WalkBlockTest, StopsWithoutMovingWhenTheBlockRunsPastTheImage) {
    MapBuilder whole;
    whole.block(Block::uniform(0x01000000, 3, 0));
    // The block is all type 1, so descriptor n starts at 72 * n and the trailer takes the last 8
    // bytes.
    const std::int64_t blockEnd = whole.size();
    // Cut inside the last trailer word, at a descriptor's first word, and
    // right before a descriptor.
    for (const std::int64_t cut : {blockEnd - 1, blockEnd - 8, whole.start() + 72 * 15 + 3, whole.start() + 72}) {
        SCOPED_TRACE(cut);
        // Each cut works on a copy, which leaves the whole block for the check after the loop.
        MapBuilder map = whole;
        map.truncate(cut);
        std::int64_t cursor = map.start();
        EXPECT_EQ(walkBlock(view(map.image()), cursor), std::nullopt);
        // A failed walk must leave the cursor at the block's start, so that the caller still knows
        // where the unreadable block begins.
        EXPECT_EQ(cursor, map.start());
    }
    // Uncut, the same block is readable up to the last byte of the image, so the failures above
    // come from the cuts.
    std::int64_t cursor = whole.start();
    EXPECT_EQ(walkBlock(view(whole.image()), cursor), 3);
}

// Records what the walk says, in order, as text.
struct WalkLog {
    std::vector<std::string> points;

    // The walk reads this constant from the visitor's type. When true, counted blocks are reported
    // as they are read, even if the image turns out too short for the whole count.
    static constexpr bool kShowsBlocksBeforeTheEnd = true;

    // Called for every count that can be read, zero and negative ones included, before any block
    // of that sequence.
    void sequenceStart(int sequence, std::int32_t count, std::int64_t countOffset) {
        points.push_back("seq " + std::to_string(sequence) + " count " + std::to_string(count) + " at " +
                         std::to_string(countOffset));
    }
    void countedBlock(const CountedBlock& counted) {
        points.push_back("block " + std::to_string(counted.sequence) + "." + std::to_string(counted.index) +
                         (counted.isLast ? " last" : "") + " " + std::to_string(counted.block.begin) + "-" +
                         std::to_string(counted.block.end) + " used " +
                         std::to_string(counted.block.trailer.usedCount) + " word " +
                         std::to_string(counted.block.trailer.unknownWord));
    }
    // Unused blocks carry no sequence or index, so their place in the log is what ties them to the
    // sequence before them.
    void unusedBlock(const ScriptBlock& block) {
        points.push_back("unused " + std::to_string(block.begin) + "-" + std::to_string(block.end) + " used " +
                         std::to_string(block.trailer.usedCount) + " word " +
                         std::to_string(block.trailer.unknownWord));
    }
};

// The same for a walk that only judges, as the check's does.
struct JudgingLog : WalkLog {
    // Hides the base's constant by name, without any virtual call. It takes effect only while the
    // walk is given the log as a JudgingLog; through a WalkLog reference the base's value would
    // apply.
    static constexpr bool kShowsBlocksBeforeTheEnd = false;
};

// Walks with offsets made relative to the section start, for readable
// expectations.
std::vector<std::string> walkRelative(const MapBuilder& map, std::optional<std::int64_t>& end) {
    // Copying the section to the front of an empty image makes offset 0 its start, so the expected
    // numbers do not depend on what the builder puts before it.
    MapBuilder shifted;
    shifted.truncate(0).bytes(Bytes(map.image().begin() + map.start(), map.image().end()));
    WalkLog log;
    end = walkScriptSection(view(shifted.image()), 0, log);
    return log.points;
}

TEST(SectionWalk, WalksTheFiveSequencesBlockByBlock) {
    // Three descriptors of 72 bytes, thirteen of 64 and the trailer come to 1056 bytes, which
    // takes the block in the first two cases from 8 to 1064.
    Block threeOfType1 = Block::uniform(0, 3, 0);
    threeOfType1.firstWords[0] = threeOfType1.firstWords[1] = threeOfType1.firstWords[2] = 0x01000000;

    struct Case {
        const char* name;
        MapBuilder map;
        std::vector<std::string> points;
        std::optional<std::int64_t> end;
    };
    std::vector<Case> cases;
    {
        MapBuilder map;
        // The 0xFF bytes behind the last count are not part of the section: the walk must end at
        // 1076 and leave them unread.
        map.count(0).count(3).block(threeOfType1).count(0).count(0).count(0).fill(8, 0xFF);
        cases.push_back({"counts 0, 3, 0, 0, 0", map,
                         {"seq 0 count 0 at 0", "seq 1 count 3 at 4", "block 1.0 last 8-1064 used 3 word 0",
                          "seq 2 count 0 at 1064", "seq 3 count 0 at 1068", "seq 4 count 0 at 1072"},
                         1076});
    }
    {
        MapBuilder map;
        // The first word of this block, 0x01000005, stands where the count of sequence 2 would be.
        // It is too large for a count, so the walk takes it as an unused block of 1160 bytes, and
        // the count follows at 2224.
        map.count(0).count(3).block(threeOfType1).block(Block::uniform(0x01000005, 1, 2));
        map.count(0).count(0).count(0);
        cases.push_back({"an unused block behind sequence 1", map,
                         {"seq 0 count 0 at 0", "seq 1 count 3 at 4", "block 1.0 last 8-1064 used 3 word 0",
                          "unused 1064-2224 used 1 word 2", "seq 2 count 0 at 2224", "seq 3 count 0 at 2228",
                          "seq 4 count 0 at 2232"},
                         2236});
    }
    {
        MapBuilder map;
        // Sequence 0 is empty, so the large word behind it is read as the count of sequence 1 and
        // not as an unused block. The first block of that count does not fit in the 12 bytes left,
        // and the walk fails.
        map.count(0).count(0x01000000).count(0).count(0).count(0);
        cases.push_back({"no unused-block test behind a zero count", map,
                         {"seq 0 count 0 at 0", "seq 1 count 16777216 at 4"}, std::nullopt});
    }
    {
        MapBuilder map;
        // A negative count has no counted blocks, but it is not zero, so the test for unused
        // blocks still runs. It repeats until a word fails it, which is how both blocks of 1040
        // bytes are passed.
        map.count(0).count(0).count(-5).block(Block::unused(4, 4)).block(Block::unused(5, 5));
        map.count(0).count(0);
        cases.push_back({"unused blocks behind a negative count", map,
                         {"seq 0 count 0 at 0", "seq 1 count 0 at 4", "seq 2 count -5 at 8",
                          "unused 12-1052 used 4 word 4", "unused 1052-2092 used 5 word 5",
                          "seq 3 count 0 at 2092", "seq 4 count 0 at 2096"},
                         2100});
    }
    {
        MapBuilder map;
        // Seventeen descriptors need two blocks, of 16 and 1. The word 1 in the first trailer is
        // merely reported: judging trailers is not the walk's work.
        map.count(17).block(16, 1).block(1, 0).count(0).count(0).count(0).count(1).block(1, 0);
        // Behind sequence 4 no unused block is looked for, so the section ends at 3116 although
        // this one would pass the test.
        map.block(Block::unused(9, 9));
        cases.push_back({"a block behind sequence 4 is the rest of the map", map,
                         {"seq 0 count 17 at 0", "block 0.0 4-1036 used 16 word 1",
                          "block 0.1 last 1036-2068 used 1 word 0", "seq 1 count 0 at 2068",
                          "seq 2 count 0 at 2072", "seq 3 count 0 at 2076", "seq 4 count 1 at 2080",
                          "block 4.0 last 2084-3116 used 1 word 0"},
                         3116});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::int64_t> end;
        // This must come before the check of the end, which it fills in through the reference.
        EXPECT_EQ(walkRelative(c.map, end), c.points);
        EXPECT_EQ(end, c.end);
    }
}

// The comparison is signed: 0x80000000 is negative and fails although its bits are larger than
// 0x01000000.
TEST(SectionWalk, AnUnusedBlockStartsWithAWordOf16777216OrMore) {
    const std::pair<std::int32_t, bool> cases[] = {
        {0x00FFFFFF, false}, {0x01000000, true}, {0x7FFFFFFF, true}, {static_cast<std::int32_t>(0x80000000), false}};
    for (const auto& [word, unused] : cases) {
        SCOPED_TRACE(word);
        MapBuilder map;
        map.word(word);
        EXPECT_EQ(startsUnusedBlock(view(map.image()), map.start()), unused);
    }
    MapBuilder map;
    map.word(0x01000000);
    // Three bytes are left, too few for a word. That and a negative offset give false, so the test
    // needs no bounds check before it.
    EXPECT_FALSE(startsUnusedBlock(view(map.image()), map.size() - 3));
    EXPECT_FALSE(startsUnusedBlock(view(map.image()), -1));
}

TEST(SectionWalk, StopsAtTheImageEndForHugeCountsAndBadStarts) {
    MapBuilder huge;
    // This count asks for 134217728 blocks and the image has 1000. The walk has to stop when the
    // bytes run out, not when the count does.
    huge.count(2147483647);
    for (int block = 0; block < 1000; ++block) {
        huge.block(16, 0);
    }
    WalkLog log;
    EXPECT_EQ(walkScriptSection(view(huge.image()), huge.start(), log), std::nullopt);
    // One line for the count and one for each of the 1000 blocks read before the image ended.
    EXPECT_EQ(log.points.size(), 1001u);

    JudgingLog judged;
    EXPECT_EQ(walkScriptSection(view(huge.image()), huge.start(), judged), std::nullopt);
    EXPECT_EQ(judged.points.size(), 1u) << "a block of a count that cannot fit was read";

    MapBuilder fiveZeros;
    mapbuild::sections::clean(fiveZeros, {0, 0, 0, 0, 0});
    // Five zero counts take 20 bytes. Starting 19 before the end leaves room for four counts and
    // not for the fifth, and the other starts lie outside the image altogether.
    for (const std::int64_t start : {std::int64_t{-4}, std::int64_t{-1}, fiveZeros.size() - 19, fiveZeros.size(),
                                     std::int64_t{4294967532}}) {
        SCOPED_TRACE(start);
        WalkLog none;
        EXPECT_EQ(walkScriptSection(view(fiveZeros.image()), start, none), std::nullopt);
    }
    WalkLog five;
    EXPECT_EQ(walkScriptSection(view(fiveZeros.image()), fiveZeros.start(), five), fiveZeros.start() + 20);
    EXPECT_EQ(five.points.size(), 5u);
}

// Counted blocks that would fit, each at its shortest, are walked; one byte
// less and a walk that only judges reads none of them.
TEST(SectionWalk, AJudgingWalkReadsNoBlockOfACountThatCannotFit) {
    struct Case {
        const char* name;
        std::int32_t count;
        std::int64_t bytesBehind;
        std::size_t points;
    };
    // The count of points is 1 for the sequence start plus the blocks reported. 17 and 32 both
    // need two blocks, so they share the same limit, and a byte short of it not even the first
    // block, which is whole, is reported.
    const Case cases[] = {
        {"two blocks, exactly their room", 32, 2 * kShortestBlockSize, 3},
        {"two blocks, a byte short", 32, 2 * kShortestBlockSize - 1, 1},
        {"17 descriptors, a byte short", 17, 2 * kShortestBlockSize - 1, 1},
        {"one block, exactly its room", 5, kShortestBlockSize, 2},
        {"the largest count, a thousand blocks", 2147483647, 1000 * kShortestBlockSize, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapBuilder map;
        map.count(c.count);
        // Whole blocks first, then the odd bytes as padding: a byte short of two blocks gives one
        // block and kShortestBlockSize - 1 zeros. The exact cases hold as long as block(16, 0)
        // builds a block of the shortest size.
        for (std::int64_t block = 0; block < c.bytesBehind / kShortestBlockSize; ++block) {
            map.block(16, 0);
        }
        map.fill(c.bytesBehind % kShortestBlockSize, 0);
        JudgingLog log;
        // The walk fails in every case, even where the blocks fit, because nothing follows them
        // and the count of sequence 1 cannot be read. The number of points is what tells the cases
        // apart.
        EXPECT_EQ(walkScriptSection(view(map.image()), map.start(), log), std::nullopt);
        EXPECT_EQ(log.points.size(), c.points);
    }
}

}  // namespace
}  // namespace mapscripts
