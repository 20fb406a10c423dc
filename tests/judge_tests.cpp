// The judge that both front ends call: a map file's bytes judged, and the
// repaired file built. Files are made by the tests' builder and read back
// with zlib, the independent reference.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "judge/judge.h"
#include "map_builder.h"

namespace mapscripts {
namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;

std::span<const std::uint8_t> view(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

MapImage imageOf(const Bytes& bytes) {
    MapImage image;
    image.size = static_cast<std::uint32_t>(bytes.size());
    image.bytes = allocateBytes(bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.bytes.get());
    return image;
}

Bytes bytesOf(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

MapBuilder workedExample() {
    MapBuilder map;
    mapbuild::sections::workedExample(map).noise(300, 7);
    return map;
}

// The worked example as the repair leaves it: the trailers 16 and 5, then
// 1 and 0, and no unused block.
MapBuilder repairedWorkedExample() {
    MapBuilder map;
    map.count(17).block(16, 5).block(1, 0).count(0).count(0).count(0).count(0).noise(300, 7);
    return map;
}

TEST(Judge, SaysWhatAMapFileIsAndWhereItsSectionStarts) {
    struct Case {
        const char* name;
        Bytes file;
        Finding finding;
        bool reachesSection;
    };
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 3, 0, 17, 2});
    MapBuilder cut = workedExample();
    cut.truncate(cut.start() + 1500);
    const MapBuilder older({.version = 19});
    const MapBuilder headerOnly({.withAreas = false});
    Bytes corrupt = mapbuild::gzipMember(workedExample().image());
    corrupt[corrupt.size() - 8] ^= 1;  // the CRC-32
    const std::vector<Case> cases = {
        {"a clean map", mapbuild::gzipMember(clean.image()), Finding::NotBugged, true},
        {"a bugged map", mapbuild::gzipMember(workedExample().image()), Finding::Bugged, true},
        {"a section cut short", mapbuild::gzipMember(cut.image()), Finding::Damaged, true},
        {"a map that ends in its header", mapbuild::gzipMember(Bytes(40, 0)), Finding::NotFallout2Map, false},
        {"version 19", mapbuild::gzipMember(older.image()), Finding::NotFallout2Map, false},
        {"a header too short to locate the section",
         mapbuild::gzipMember(Bytes(headerOnly.image().begin(), headerOnly.image().begin() + 48)), Finding::Damaged,
         false},
        {"a wrong CRC-32", corrupt, Finding::Damaged, false},
        {"an uncompressed map", workedExample().image(), Finding::NotGzip, false},
        {"no bytes", {}, Finding::NotGzip, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement judgement = judgeMapFile(view(c.file));
        EXPECT_EQ(judgement.finding, c.finding);
        EXPECT_EQ(judgement.sectionStart.has_value(), c.reachesSection);
        if (judgement.sectionStart) {
            EXPECT_EQ(*judgement.sectionStart, MapBuilder().start());
        }
    }
}

TEST(Judge, JudgesAnImageAsItsGzipCopyIsJudged) {
    const Bytes image = workedExample().image();
    const Judgement ofImage = judgeMapImage(imageOf(image));
    const Judgement ofFile = judgeMapFile(view(mapbuild::gzipMember(image)));
    EXPECT_EQ(ofImage.finding, Finding::Bugged);
    EXPECT_EQ(ofImage.finding, ofFile.finding);
    EXPECT_EQ(ofImage.sectionStart, ofFile.sectionStart);
    EXPECT_EQ(bytesOf(ofImage.image.view()), bytesOf(ofFile.image.view()));
}

TEST(Judge, RepairsABuggedMapIntoTheImageAndTheFileOfTheRepair) {
    const Bytes file = mapbuild::gzipMember(workedExample().image());
    const std::optional<MapImage> image = repairMapImage(judgeMapFile(view(file)));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(bytesOf(image->view()), repairedWorkedExample().image());

    const std::optional<FileBytes> repaired = buildRepairedFile(judgeMapFile(view(file)));
    ASSERT_TRUE(repaired.has_value());
    const Bytes repairedFile = bytesOf(repaired->view());
    int members = 0;
    EXPECT_EQ(mapbuild::gunzip(repairedFile, &members), repairedWorkedExample().image());
    EXPECT_EQ(members, 1);
    EXPECT_TRUE(std::equal(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end(), repairedFile.begin()));
    EXPECT_EQ(judgeMapFile(view(repairedFile)).finding, Finding::NotBugged);
}

TEST(Judge, RepairsNothingButABuggedMap) {
    MapBuilder clean;
    mapbuild::sections::clean(clean, {1, 16, 17, 0, 33});
    MapBuilder cut = workedExample();
    cut.truncate(cut.start() + 1500);
    for (const Bytes& file : {mapbuild::gzipMember(clean.image()), mapbuild::gzipMember(cut.image()), Bytes{1, 2, 3}}) {
        EXPECT_FALSE(repairMapImage(judgeMapFile(view(file))).has_value());
        EXPECT_FALSE(buildRepairedFile(judgeMapFile(view(file))).has_value());
    }
}

}  // namespace
}  // namespace mapscripts
