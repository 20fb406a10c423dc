// The tool on real maps from public mods, in the folder that the build's
// MAPSCRIPTS_REAL_MAPS names (../shared/corpus/maps beside the project when
// it is not set); skipped where there are none. None of them is
// bugged. Each is also broken on purpose, every counted trailer wrong and a
// stray block inserted, and the repair must give back the original map byte
// for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "map/fields.h"
#include "map/header.h"
#include "map/walk.h"
#include "map_builder.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using testing_support::runTool;
using testing_support::TempDir;

std::vector<std::filesystem::path> realMaps() {
    std::vector<std::filesystem::path> maps;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(REAL_MAPS_DIR, error)) {
        if (entry.path().extension() == ".map") {
            maps.push_back(entry.path());
        }
    }
    std::sort(maps.begin(), maps.end());
    return maps;
}

// Where the walk finds the trailers of the counted blocks, and where the
// first of sequences 0 to 3 with a non-zero count ends.
struct SectionPlaces {
    std::vector<std::pair<std::int64_t, bool>> trailers;  // offset, last of its sequence
    std::int64_t strayBlockAt = -1;
    int sequence = -1;
    std::int32_t count = 0;
    static constexpr bool kShowsBlocksBeforeTheEnd = false;


    void sequenceStart(int index, std::int32_t value, std::int64_t countOffset) {
        closeSequence(countOffset);
        sequence = index;
        count = value;
    }
    void countedBlock(const mapscripts::CountedBlock& counted) {
        trailers.emplace_back(counted.block.end - 8, counted.isLast);
    }
    void unusedBlock(const mapscripts::ScriptBlock&) {}
    void closeSequence(std::int64_t end) {
        if (strayBlockAt < 0 && sequence >= 0 && sequence <= 3 && count != 0) {
            strayBlockAt = end;
        }
    }
};

TEST(RealMaps, AreNotBuggedAndComeBackWholeAfterBeingBrokenAndRepaired) {
    const std::vector<std::filesystem::path> maps = realMaps();
    if (maps.empty()) {
        GTEST_SKIP() << "no real maps in " << REAL_MAPS_DIR;
    }
    const TempDir dir;
    for (const std::filesystem::path& source : maps) {
        SCOPED_TRACE(source.filename().string());
        const Bytes file = mapbuild::readFile(source.c_str());
        const Bytes image = mapbuild::gunzip(file);
        ASSERT_FALSE(image.empty());

        const std::string original = dir.write(source.filename().string(), file);
        const auto verdict = runTool({"f", original});
        EXPECT_EQ(verdict.out, original + " is not bugged\n");
        EXPECT_EQ(verdict.exitStatus, 0);
        EXPECT_EQ(mapbuild::readFile(original.c_str()), file);

        const mapscripts::ImageBytes view(image.data(), image.size());
        SectionPlaces places;
        const std::optional<std::int64_t> start = mapscripts::locateScriptSection(view);
        ASSERT_TRUE(start);
        const std::optional<std::int64_t> end = mapscripts::walkScriptSection(view, *start, places);
        ASSERT_TRUE(end);
        places.closeSequence(*end);

        Bytes broken = image;
        for (const auto& [trailer, isLast] : places.trailers) {
            mapscripts::writeBE32(broken, trailer, 99);
            if (isLast) {
                mapscripts::writeBE32(broken, trailer + 4, -7);
            }
        }
        if (places.strayBlockAt >= 0) {
            // 16 descriptors of type 5, 64 bytes each, and a trailer.
            Bytes stray(16 * 64 + 8, 0x33);
            for (std::int64_t slot = 0; slot < 16; ++slot) {
                mapscripts::writeBE32(stray, slot * 64, 0x05000000);
            }
            broken.insert(broken.begin() + places.strayBlockAt, stray.begin(), stray.end());
        }
        const std::string path = dir.write("broken-" + source.filename().string(), mapbuild::gzipMember(broken));
        if (!places.trailers.empty()) {
            EXPECT_EQ(runTool({"c", path}).exitStatus, 1);
        }
        const auto repaired = runTool({"f", path});
        EXPECT_EQ(repaired.exitStatus, 0);
        EXPECT_TRUE(mapbuild::gunzip(mapbuild::readFile(path.c_str())) == image) << "the repair is not the original";
    }
}

}  // namespace
