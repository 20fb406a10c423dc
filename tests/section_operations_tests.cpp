// The defect check, the repair and the report over script sections built in
// memory, and the properties that tie them together.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/check.h"
#include "map/repair.h"
#include "map/report.h"
#include "map/walk.h"
#include "map_builder.h"
#include "worked_example.h"

namespace mapscripts {
namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;
using mapbuild::view;

// A map whose script section `build` appends right behind the header.
template <typename Build>
MapBuilder buildMap(Build&& build) {
    // The builder comes with its header in place, so the first word that `build` adds is the count
    // of sequence 0.
    MapBuilder map;
    build(map);
    return map;
}

// One result for both the check and the walk, so that a test case can compare verdict, end and
// tallies together. Offsets are relative so that the expected numbers do not depend on the
// header's length.
struct Checked {
    Verdict verdict;
    std::int64_t endOffset;  // relative to the section start
    // Counts the blocks whose used number does not fit the sequence's count, or whose last word is
    // not 0 in the last block of its sequence. One such block is enough for Verdict::Bugged.
    std::int64_t wrongBlocks;
    // Counts the unused blocks behind a sequence. They leave the verdict alone: a map with one of
    // them and no wrong block is NotBugged.
    std::int64_t strayBlocks;
};

// The walk alone, for the end offset that the check and the repair rely on.
struct Steps {
    static constexpr bool kShowsBlocksBeforeTheEnd = false;
    void sequenceStart(int, std::int32_t, std::int64_t) {}
    void countedBlock(const CountedBlock&) {}
    void unusedBlock(const ScriptBlock&) {}
};

// Runs the check and a bare walk over the same section and expects them to agree: the walk finds
// an end exactly when the verdict is not Damaged. For a damaged section the end falls back to the
// start, so endOffset is 0 there and means nothing.
Checked check(const MapBuilder& map) {
    const SectionCheck found = checkScriptSection(view(map.image()), map.start());
    Steps steps;
    const std::optional<std::int64_t> end = walkScriptSection(view(map.image()), map.start(), steps);
    EXPECT_EQ(end.has_value(), found.verdict != Verdict::Damaged);
    return {found.verdict, end.value_or(map.start()) - map.start(), found.wrongBlocks, found.strayBlocks};
}

// Has the shape of the worked example but used numbers that fit: 17 scripts fill one block of 16
// and one of 1. The 5 in the first block and the 3 in the unused one stay, since neither belongs
// to the last counted block. Its length is 4 + 1032 + 1032 + 1040 + 4 * 4 = 3124.
MapBuilder fixedWorkedExample() {
    MapBuilder map;
    map.count(17).block(16, 5).block(1, 0).block(Block::unused(6, 3)).count(0).count(0).count(0).count(0);
    return map;
}

// The expected ends add up from the parts: five counts of 4 bytes make 20, each counted block here
// adds 1032 whatever its used number, and an unused block adds 1040. So "count 17" ends at 20 + 2
// * 1032 = 2084, and one counted plus one unused block at 20 + 1032 + 1040 = 2092.
TEST(DefectCheck, JudgesTheTrailersOfCountedBlocks) {
    struct Case {
        const char* name;
        MapBuilder map;
        Verdict verdict;
        std::int64_t end;
        // The defaults let a case without defects or unused blocks stop after its end offset.
        std::int64_t wrongBlocks = 0;
        std::int64_t strayBlocks = 0;
    };
    // Pads a case to the five counts that a section holds; with fewer, the walk would take
    // whatever lies behind as the next count.
    const auto zeros = [](MapBuilder& map, int n) {
        for (int i = 0; i < n; ++i) map.count(0);
    };
    const std::vector<Case> cases = {
        {"five zero counts", buildMap([&](MapBuilder& m) { zeros(m, 5); }), Verdict::NotBugged, 20},
        {"the worked example", buildMap([](MapBuilder& m) { mapbuild::sections::workedExample(m); }),
         Verdict::Bugged, 3124, 2, 1},
        {"the worked example with right trailers", fixedWorkedExample(), Verdict::NotBugged, 3124, 0, 1},
        {"count 16, used 16", buildMap([&](MapBuilder& m) { m.count(16).block(16, 0); zeros(m, 4); }),
         Verdict::NotBugged, 1052},
        {"count 16, used 15", buildMap([&](MapBuilder& m) { m.count(16).block(15, 0); zeros(m, 4); }),
         Verdict::Bugged, 1052, 1},
        {"count 16, used 17", buildMap([&](MapBuilder& m) { m.count(16).block(17, 0); zeros(m, 4); }),
         Verdict::Bugged, 1052, 1},
        {"count 16, used 0", buildMap([&](MapBuilder& m) { m.count(16).block(0, 0); zeros(m, 4); }),
         Verdict::Bugged, 1052, 1},
        {"count 17, used 16 and 1", buildMap([&](MapBuilder& m) { m.count(17).block(16, 0).block(1, 0); zeros(m, 4); }),
         Verdict::NotBugged, 2084},
        {"count 17, used 1 and 16", buildMap([&](MapBuilder& m) { m.count(17).block(1, 0).block(16, 0); zeros(m, 4); }),
         Verdict::Bugged, 2084, 2},
        {"count 32, second word 1", buildMap([&](MapBuilder& m) { m.count(32).block(16, 0).block(16, 1); zeros(m, 4); }),
         Verdict::Bugged, 2084, 1},
        {"count 32, first word 5 is not judged",
         buildMap([&](MapBuilder& m) { m.count(32).block(16, 5).block(16, 0); zeros(m, 4); }), Verdict::NotBugged, 2084},
        {"last block word -1", buildMap([&](MapBuilder& m) { m.count(3).block(3, -1); zeros(m, 4); }),
         Verdict::Bugged, 1052, 1},
        {"an unused block with any trailer",
         buildMap([&](MapBuilder& m) { m.count(1).block(1, 0).block(Block::unused(-7, 99)); zeros(m, 4); }),
         Verdict::NotBugged, 2092, 0, 1},
        {"a block behind sequence 4 is not judged",
         buildMap([&](MapBuilder& m) { zeros(m, 4); m.count(2).block(2, 0).block(Block::unused(0, 1)); }),
         Verdict::NotBugged, 1052},
        {"a negative count is no defect",
         buildMap([&](MapBuilder& m) { m.count(-16).block(Block::unused(1, 1)); zeros(m, 4); }), Verdict::NotBugged,
         1060, 0, 1},
        // Only the first wrong trailer is wrong: whatever comes behind it
        // must not make the map clean again.
        {"an earlier block wrong, the last right",
         buildMap([&](MapBuilder& m) { m.count(33).block(15, 0).block(16, 0).block(1, 0); zeros(m, 4); }),
         Verdict::Bugged, 3116, 1},
        {"an earlier sequence wrong, the later ones right",
         buildMap([&](MapBuilder& m) {
             // Five blocks, of which only the first is wrong: it says 3 for a count of 2. The 7 in
             // sequence 4 sits in the first of two blocks, where the word is not judged, so
             // wrongBlocks is 1. The end is 20 + 5 * 1032 = 5180.
             m.count(2).block(3, 0).count(16).block(16, 0).count(0).count(1).block(1, 0).count(17).block(16, 7).block(1, 0);
         }),
         Verdict::Bugged, 5180, 1},
        {"defects in several sequences",
         buildMap([&](MapBuilder& m) { m.count(1).block(2, 0).count(0).count(5).block(5, 3).count(0).count(16).block(1, 0); }),
         Verdict::Bugged, 3116, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Checked checked = check(c.map);
        EXPECT_EQ(checked.verdict, c.verdict);
        EXPECT_EQ(checked.endOffset, c.end);
        EXPECT_EQ(checked.wrongBlocks, c.wrongBlocks);
        EXPECT_EQ(checked.strayBlocks, c.strayBlocks);
    }
}

// A walk that needs bytes beyond the image must end in Damaged, even when everything before the
// cut is in order.
TEST(DefectCheck, SaysDamagedWhenTheWalkLeavesTheImage) {
    MapBuilder whole = fixedWorkedExample();
    // In this order, the cuts take a byte of the last count, the last four counts, everything
    // behind the two counted blocks (4 + 2 * 1032 = 2068), half of the second block, half of the
    // first count, and the whole section.
    for (const std::int64_t cut : {whole.size() - 1, whole.size() - 16, whole.start() + 2068, whole.start() + 1500,
                                   whole.start() + 2, whole.start()}) {
        SCOPED_TRACE(cut);
        // Each cut needs a fresh copy, since truncating is not undone and a later cut may be
        // longer than an earlier one.
        MapBuilder map = whole;
        map.truncate(cut);
        EXPECT_EQ(checkScriptSection(view(map.image()), map.start()).verdict, Verdict::Damaged);
    }
    MapBuilder huge;
    // The largest 32-bit count calls for 134217728 blocks, of which two are there. Adding 15 to it
    // to round up would overflow a 32-bit int, so this also guards the arithmetic behind the block
    // count.
    huge.count(2147483647).block(16, 0).block(16, 0);
    EXPECT_EQ(checkScriptSection(view(huge.image()), huge.start()).verdict, Verdict::Damaged);
    // A start before the image is answered with a verdict as well, instead of being read from.
    EXPECT_EQ(checkScriptSection(view(huge.image()), -4).verdict, Verdict::Damaged);
}

// After a failed repair the section is empty and the length is nullopt, so callers assert the
// length before they use either.
struct Repaired {
    // The corrected section and what followed it.
    Bytes section;
    // The section's repaired length.
    std::optional<std::int64_t> length;
};

// Repairs the map into a buffer of its own and, on a copy, in place; both
// must give the same image, which begins with the map's bytes before the
// section.
Repaired repair(const MapBuilder& map) {
    const Bytes& image = map.image();
    // The filler makes stray writes visible: a byte behind the returned size that no longer holds
    // 0xEE was written by the repair.
    Bytes buffer(image.size(), 0xEE);
    const std::optional<std::int64_t> size = repairMap(view(image), map.start(), buffer);
    Bytes inPlace = image;
    // Source and target are the same memory here, so a repair that wrote over bytes it had yet to
    // read would give a different image than the one in the separate buffer.
    EXPECT_EQ(repairMap(view(inPlace), map.start(), inPlace), size);
    if (!size) {
        return {{}, std::nullopt};
    }
    // Not a byte beyond the repaired size is written.
    EXPECT_TRUE(std::all_of(buffer.begin() + *size, buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
    // The size returned by the repair covers the whole map with its header, not the section alone.
    // Cutting both buffers to it leaves out the old bytes that the in-place image still has at its
    // end.
    buffer.resize(static_cast<std::size_t>(*size));
    inPlace.resize(static_cast<std::size_t>(*size));
    EXPECT_EQ(inPlace, buffer) << "the repair in place differs";
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + map.start(), buffer.begin())) << "the header changed";
    // Whatever lay behind the section must move forward by the bytes removed. In the worked
    // example the unused block of 1040 bytes goes, so what followed offset 3124 of the section now
    // follows offset 2084.
    const std::int64_t removed = map.size() - *size;
    const std::int64_t sectionEnd = map.start() + check(map).endOffset;
    EXPECT_TRUE(std::equal(image.begin() + sectionEnd, image.end(), buffer.begin() + (sectionEnd - removed)))
        << "the rest of the map changed";
    return {Bytes(buffer.begin() + map.start(), buffer.end()), sectionEnd - removed - map.start()};
}

// Reaches to the end of the image, not to the end of the section, just as Repaired::section does;
// the two can therefore be compared directly.
Bytes sectionOf(const MapBuilder& map) { return Bytes(map.image().begin() + map.start(), map.image().end()); }

// The repaired used numbers follow from the count: 16 in every block but the last, and the
// remainder in the last. Its word becomes 0, while the words of earlier blocks are kept: for count
// 17, (3, -1) and (4, 4) become (16, -1) and (1, 0).
TEST(SectionRepair, CorrectsTrailersAndDropsUnusedBlocks) {
    struct Case {
        const char* name;
        MapBuilder bugged;
        MapBuilder repaired;
    };
    const std::vector<Case> cases = {
        {"the worked example", buildMap([](MapBuilder& m) { mapbuild::sections::workedExample(m); }),
         buildMap([](MapBuilder& m) { mapbuild::sections::repairedWorkedExample(m); })},
        {"five zero counts", buildMap([](MapBuilder& m) { mapbuild::sections::clean(m, {0, 0, 0, 0, 0}); }),
         buildMap([](MapBuilder& m) { mapbuild::sections::clean(m, {0, 0, 0, 0, 0}); })},
        {"count 16 with used 12 and word 7",
         buildMap([](MapBuilder& m) { m.count(16).block(Block::uniform(0x02000000, 12, 7)).count(0).count(0).count(0).count(0); }),
         buildMap([](MapBuilder& m) { m.count(16).block(Block::uniform(0x02000000, 16, 0)).count(0).count(0).count(0).count(0); })},
        {"a word of -1 before the last block stays",
         buildMap([](MapBuilder& m) { m.count(17).block(3, -1).block(4, 4).count(0).count(0).count(0).count(0); }),
         buildMap([](MapBuilder& m) { m.count(17).block(16, -1).block(1, 0).count(0).count(0).count(0).count(0); })},
        {"two unused blocks behind sequence 0",
         buildMap([](MapBuilder& m) {
             // The second unused block starts right behind the first, so the repair has to go on
             // looking after it has dropped one, until it meets the count of sequence 1.
             m.count(2).block(Block::uniform(0x01000000, 2, 0)).block(Block::unused(1, 1)).block(Block::uniform(0x02000000, 1, 1));
             m.count(1).block(1, 1).count(0).count(0).count(0);
         }),
         buildMap([](MapBuilder& m) {
             m.count(2).block(Block::uniform(0x01000000, 2, 0)).count(1).block(1, 0).count(0).count(0).count(0);
         })},
        {"a negative count keeps its word and loses its unused block",
         buildMap([](MapBuilder& m) { m.count(0).count(0).count(0).count(-5).block(Block::unused(0, 0)).count(1).block(9, 9); }),
         buildMap([](MapBuilder& m) { m.count(0).count(0).count(0).count(-5).count(1).block(1, 0); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Repaired repaired = repair(c.bugged);
        ASSERT_TRUE(repaired.length);
        // The comparison runs to the end of both images, so bytes left over from a dropped block
        // would show up as well as wrong trailers.
        EXPECT_EQ(repaired.section, sectionOf(c.repaired));
    }
    const Repaired example = repair(cases[0].bugged);
    // 3124 bytes less the unused block's 1040.
    EXPECT_EQ(example.length, 2084);
}

TEST(SectionRepair, LeavesTheRestOfTheMapOutOfTheSection) {
    MapBuilder map;
    // The word and the noise stand behind sequence 4, where the section is over. They must not be
    // taken for an unused block and dropped; repair() checks that they arrive unchanged.
    map.count(0).count(0).count(0).count(0).count(1).block(1, 5).word(0x01000000).noise(100, 9);
    const Repaired repaired = repair(map);
    ASSERT_TRUE(repaired.length);
    // Gives 1052: four empty sequences, the count of the fifth and its one block. The word behind
    // it is not included.
    EXPECT_EQ(repaired.length, 4 * 4 + 4 + 1032);
}

// Ties the repair to the check: what the repair writes must pass the check, and the length it
// implies must be where a new walk ends.
TEST(SectionRepair, IsJudgedNotBuggedAfterwardsAndKeepsCleanSectionsAsTheyAre) {
    const std::vector<MapBuilder> maps = {
        buildMap([](MapBuilder& m) { mapbuild::sections::workedExample(m); }),
        buildMap([](MapBuilder& m) { mapbuild::sections::clean(m, {1, 16, 17, 100, 33}); }),
        buildMap([](MapBuilder& m) { m.count(-1).block(Block::unused(1, 1)).count(33).block(1, 1).block(2, 2).block(3, 3).count(0).count(0).count(0); }),
        fixedWorkedExample(),
    };
    for (std::size_t i = 0; i < maps.size(); ++i) {
        SCOPED_TRACE("map " + std::to_string(i));
        const MapBuilder& map = maps[i];
        const Checked before = check(map);
        const Repaired repaired = repair(map);
        ASSERT_TRUE(repaired.length);
        // A repair overwrites trailers in place and only takes blocks out, so the section can
        // shrink or keep its length but never grow.
        EXPECT_LE(*repaired.length, before.endOffset);
        MapBuilder again;
        // With noise behind the section, the walk has to find the end from the counts and blocks;
        // it cannot match by just stopping at the end of the image.
        again.bytes(repaired.section).noise(50, 4);
        const Checked after = check(again);
        EXPECT_EQ(after.verdict, Verdict::NotBugged);
        EXPECT_EQ(after.endOffset, *repaired.length);
    }
    // Without unused blocks a clean section comes out as it went in.
    const MapBuilder& clean = maps[1];
    const Repaired repaired = repair(clean);
    const Bytes section = sectionOf(clean);
    EXPECT_EQ(repaired.section, Bytes(section.begin(), section.begin() + check(clean).endOffset));
}

TEST(SectionRepair, FailsWithoutWritingOutsideWhenTheWalkLeavesTheImage) {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    // Half of the last count is missing, so the walk fails only after it has passed the blocks
    // that need correcting. Both runs inside repair() must then return nullopt.
    map.truncate(map.size() - 2);
    EXPECT_EQ(repair(map).length, std::nullopt);
}

// Collects the report as one string. Pass false for `complete` when the walk is expected to fail;
// the lines sent until then are still returned.
std::string report(const MapBuilder& map, bool complete = true) {
    std::string lines;
    // The lambda captures nothing and gets the string through the sink's pointer. It adds no line
    // breaks, so the newlines in the expected texts have to come from the report itself.
    const ReportSink appending{[](void* to, std::string_view line) { static_cast<std::string*>(to)->append(line); },
                               &lines};
    EXPECT_EQ(reportScriptSection(view(map.image()), map.start(), appending).has_value(), complete);
    return lines;
}

// Thirteen is the sum of five counts, two lines for each of the two counted blocks, three for the
// unused block and one for the last block's nonzero word.
TEST(SectionReport, PrintsTheThirteenLinesOfTheExample) {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    EXPECT_EQ(report(map), kWorkedExampleReport);
}

TEST(SectionReport, PrintsEveryItemAsItHolds) {
    struct Case {
        const char* name;
        MapBuilder map;
        std::string lines;
    };
    // 176 scripts fill 176 / 16 = 11 blocks, so the indexes run from 0 to 10 and the last one has
    // two digits.
    std::string tenBlocks = "Number of script's descriptors in 0'th sequence = 176\n";
    for (int i = 0; i < 11; ++i) {
        tenBlocks += "In " + std::to_string(i) + "'th block, 16 scripts were used.\n";
        tenBlocks += "In " + std::to_string(i) + "'th block, 4 unknown bytes = 0.\n";
    }
    // The last-block line appears only when the last block's word is not 0: the clean block has
    // none, and the 5 in block 0 of count 33 brings none, but the -1 in block 2 does. The unused
    // block behind sequence 4 prints nothing, as the section ends before it.
    const std::vector<Case> cases = {
        {"a clean block", buildMap([](MapBuilder& m) { m.count(16).block(16, 0).count(0).count(0).count(0).count(0); }),
         "Number of script's descriptors in 0'th sequence = 16\n"
         "In 0'th block, 16 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 0.\n"
         "Number of script's descriptors in 1'th sequence = 0\n"
         "Number of script's descriptors in 2'th sequence = 0\n"
         "Number of script's descriptors in 3'th sequence = 0\n"
         "Number of script's descriptors in 4'th sequence = 0\n"},
        {"negative words, and a last-block line only for the last block",
         buildMap([](MapBuilder& m) { m.count(0).count(0).count(0).count(-5).block(Block::unused(-2, -3)).count(33).block(16, 5).block(16, 0).block(1, -1).block(Block::unused(7, 7)); }),
         "Number of script's descriptors in 0'th sequence = 0\n"
         "Number of script's descriptors in 1'th sequence = 0\n"
         "Number of script's descriptors in 2'th sequence = 0\n"
         "Number of script's descriptors in 3'th sequence = -5\n"
         "Unused block detected.\n"
         "In unused block, -2 scripts were used.\n"
         "In unused block, 4 unknown bytes = -3.\n"
         "Number of script's descriptors in 4'th sequence = 33\n"
         "In 0'th block, 16 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 5.\n"
         "In 1'th block, 16 scripts were used.\n"
         "In 1'th block, 4 unknown bytes = 0.\n"
         "In 2'th block, 1 scripts were used.\n"
         "In 2'th block, 4 unknown bytes = -1.\n"
         "In last block 4 unknown bytes = -1.\n"},
        {"block indexes of ten and more",
         buildMap([](MapBuilder& m) { mapbuild::sections::clean(m, {176, 0, 0, 0, 0}); }),
         tenBlocks + "Number of script's descriptors in 1'th sequence = 0\n"
                     "Number of script's descriptors in 2'th sequence = 0\n"
                     "Number of script's descriptors in 3'th sequence = 0\n"
                     "Number of script's descriptors in 4'th sequence = 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report(c.map), c.lines);
    }
}

TEST(SectionReport, KeepsTheLinesReadBeforeTheWalkLeftTheImage) {
    MapBuilder map;
    // The second count promises far more blocks than the one that follows, so the walk fails at
    // block 1. The report must have handed over its lines as it went, because those of sequence 0
    // and block 0 are expected in spite of the failure.
    map.count(0).count(2147483647).block(16, 0);
    EXPECT_EQ(report(map, false),
              "Number of script's descriptors in 0'th sequence = 0\n"
              "Number of script's descriptors in 1'th sequence = 2147483647\n"
              "In 0'th block, 16 scripts were used.\n"
              "In 0'th block, 4 unknown bytes = 0.\n");
}

}  // namespace
}  // namespace mapscripts
