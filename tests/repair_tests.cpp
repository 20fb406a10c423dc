// Repairs by the built executable: Fix mode, the prompt's answers, the file
// it writes, and what happens when writing fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"

namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// One tile plane and some variables in front, objects behind: the
// worked-example section with wrong trailers and an unused block, and the
// same map as a repair must leave it.
struct MapPair {
    Bytes bugged;
    Bytes repaired;
};

MapPair workedExampleMaps() {
    const mapbuild::HeaderFields fields{.version = 20, .varCount1 = 5, .varCount2 = 2, .mapFlags = 0xC};
    MapBuilder bugged(fields);
    mapbuild::sections::workedExample(bugged);
    // The first word of the rest looks like an unused block's: it is not one
    // behind sequence 4 and must be written back as it was.
    bugged.word(0x01000000).noise(5000, 3);
    MapBuilder repaired(fields);
    repaired.count(17).block(16, 5).block(1, 0).count(0).count(0).count(0).count(0);
    repaired.word(0x01000000).noise(5000, 3);
    return {bugged.image(), repaired.image()};
}

struct WrittenFile {
    Bytes header;
    int members = 0;
    std::uint32_t isize = 0;
    Bytes content;
};

WrittenFile inspect(const Bytes& file) {
    WrittenFile written;
    if (file.size() < 18) {
        return written;
    }
    written.header.assign(file.begin(), file.begin() + 10);
    for (int i = 0; i < 4; ++i) {
        written.isize |= std::uint32_t{file[file.size() - 4 + static_cast<std::size_t>(i)]} << (8 * i);
    }
    written.content = mapbuild::gunzip(file, &written.members);
    return written;
}

void expectMapFile(const std::string& path, const Bytes& image) {
    const WrittenFile written = inspect(mapbuild::readFile(path.c_str()));
    EXPECT_EQ(written.header, Bytes(mapbuild::kMapGzipHeader.begin(), mapbuild::kMapGzipHeader.end()));
    EXPECT_EQ(written.members, 1);
    EXPECT_EQ(written.isize, image.size());
    EXPECT_TRUE(written.content == image) << "decompressed content differs";
}

const char* kPrompt = " is bugged\nDo you want fix it? <y/n>";

TEST(FixMode, RepairsInPlaceSilentlyAndTheResultIsAcceptedAgain) {
    const MapPair maps = workedExampleMaps();
    const TempDir dir;
    const std::string path = dir.write("bugged.map", mapbuild::gzipMember(maps.bugged, 9));

    const RunResult fixed = runTool({"f", path});
    EXPECT_EQ(fixed.out, "");
    EXPECT_EQ(fixed.exitStatus, 0);
    EXPECT_EQ(fixed.err, "");
    expectMapFile(path, maps.repaired);

    for (const char* mode : {"c", "f"}) {
        const RunResult again = runTool({mode, path});
        EXPECT_EQ(again.out, path + " is not bugged\n");
        EXPECT_EQ(again.exitStatus, 0);
    }
}

TEST(FixMode, NeverRewritesAMapThatIsNotBugged) {
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 40, 0, 16, 1});
    clean.block(Block::unused(1, 1));  // behind sequence 4: the rest of the map
    const TempDir dir;
    const Bytes file = mapbuild::gzipMember(clean.image(), 1);
    const std::string path = dir.write("clean.map", file);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);

    for (const char* mode : {"f", "c", "i", "x"}) {
        const RunResult result = runTool({mode, path});
        EXPECT_EQ(result.out.substr(result.out.size() - path.size() - 15), path + " is not bugged\n");
        EXPECT_EQ(result.exitStatus, 0);
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
}

TEST(FixMode, SaysOutOfMemoryWhenTheRepairBufferCannotBeAllocated) {
    if (!testing_support::addressSpaceLimitWorks()) {
        GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer or valgrind";
    }
    // The image fits under the limit once, not twice.
    constexpr std::int64_t kImageSize = 160LL << 20;
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    map.fill(kImageSize - map.size(), 0);
    const TempDir dir;
    const Bytes file = mapbuild::gzipMember(map.image(), 1);
    const std::string path = dir.write("large.map", file);
    RunOptions options;
    options.addressSpaceLimit = 240LL << 20;
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.out, "Not enough memory for " + path + "\n");
    EXPECT_EQ(result.exitStatus, 6);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
}

TEST(InteractiveMode, TheFirstYOrNDecides) {
    struct Case {
        const char* input;
        bool repaired;
    };
    const Case cases[] = {
        {"y\n", true},          {"Y", true},       {"n\n", false},      {"N\n", false},
        {"maybe\n", true},      {"\nn\n", false},  {"  7 no\ny\n", false}, {"0123456789 \r\nY", true},
        {"yes and no", true},
    };
    const MapPair maps = workedExampleMaps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const TempDir dir;
        const Bytes file = mapbuild::gzipMember(maps.bugged);
        const std::string path = dir.write("map.map", file);
        RunOptions options;
        options.input = c.input;
        const RunResult result = runTool({path}, options);
        EXPECT_EQ(result.out, path + kPrompt);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        if (c.repaired) {
            expectMapFile(path, maps.repaired);
        } else {
            EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
        }
    }
}

TEST(InteractiveMode, EndOfInputLeavesTheMapBugged) {
    const MapPair maps = workedExampleMaps();
    for (const bool closed : {false, true}) {
        const TempDir dir;
        const Bytes file = mapbuild::gzipMember(maps.bugged);
        const std::string path = dir.write("map.map", file);
        RunOptions options;
        options.input = "\n\n  x\n";
        options.closeInput = closed;
        const RunResult result = runTool({"-", path}, options);
        EXPECT_EQ(result.out, path + kPrompt + "\n");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
    }
}

TEST(WriteFailures, AMapTheUserMayNotWriteIsLeftAlone) {
    const TempDir dir;
    const Bytes file = mapbuild::gzipMember(workedExampleMaps().bugged);
    const std::string path = dir.write("read-only.map", file);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.out, "Can not open file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
}

TEST(WriteFailures, AFailedWriteAndAFailedRestoreAreBothReported) {
    const TempDir dir;
    const MapPair maps = workedExampleMaps();
    const std::string path = dir.write("map.map", mapbuild::gzipMember(maps.bugged));
    RunOptions options;
    options.fileSizeLimit = 1000;
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.out, "Can not write file: " + path + "\nCan not restore file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.err, "");
}

// Appends an unused block whose descriptor bodies are pseudo-random, so
// that it only compresses as a copy of bytes seen shortly before.
void appendNoisyUnusedBlock(MapBuilder& map, std::uint32_t seed) {
    map.word(0x0100002A).noise(68, seed);
    for (std::uint32_t slot = 1; slot < 16; ++slot) {
        map.word(static_cast<std::int32_t>(slot)).noise(60, seed * 16 + slot);
    }
    map.word(3).word(4);
}

// A bugged map whose repair compresses worse than the original: three
// random unused blocks also stand in the variable area and in the rest of
// the map. Each copy lies within deflate's 32 KiB window of the one before,
// so the original codes them once; dropping the middle copy puts the other
// two too far apart, and the repaired map codes them twice.
MapPair mapWhoseRepairCompressesWorse() {
    MapBuilder unused;
    unused.truncate(0);
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        appendNoisyUnusedBlock(unused, seed);
    }
    const Bytes& copy = unused.image();
    const std::int32_t varCount = 6000;  // a 24000-byte variable area
    const auto build = [&](bool withUnused) {
        MapBuilder map({.version = 20, .varCount1 = varCount, .mapFlags = 0xE, .withAreas = false});
        map.bytes(copy).fill(4 * varCount - static_cast<std::int64_t>(copy.size()), 0);
        map.count(1).block(withUnused ? Block{1, 5, {}, 0} : Block{1, 0, {}, 0});
        if (withUnused) {
            map.bytes(copy);
        }
        map.count(0).count(0).count(0).count(0).fill(16000, 0).bytes(copy).noise(2000, 9);
        return map.image();
    };
    return {build(true), build(false)};
}

TEST(WriteFailures, AFailedWriteRestoresTheOriginalMap) {
    const MapPair maps = mapWhoseRepairCompressesWorse();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    const std::size_t repairedSize = mapbuild::gzipMember(maps.repaired).size();
    ASSERT_GT(repairedSize, original.size() + 2000) << "the construction no longer compresses as planned";

    const TempDir dir;
    const std::string path = dir.write("map.map", original);
    RunOptions options;
    options.fileSizeLimit = static_cast<long long>((original.size() + repairedSize) / 2);
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.err, "");
    expectMapFile(path, maps.bugged);
    const RunResult check = runTool({"c", path});
    EXPECT_EQ(check.out, path + " is bugged\n");
}

TEST(WriteFailures, TheHeaderStepFailingAfterACompleteWrite) {
    struct Case {
        const char* fault;
        std::string message;
        int status;
    };
    const Case cases[] = {
        {"reopen", "Can not open file: ", 2},
        {"header-write", "Can not write file: ", 5},
    };
    const MapPair maps = workedExampleMaps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const TempDir dir;
        const std::string path = dir.write("map.map", mapbuild::gzipMember(maps.bugged));
        RunOptions options;
        options.environment = {std::string("LD_PRELOAD=") + WRITE_FAULTS_PATH,
                               std::string("MAPSCRIPTS_FAULT=") + c.fault,
                               "ASAN_OPTIONS=verify_asan_link_order=0"};
        const RunResult result = runTool({"f", path}, options);
        EXPECT_EQ(result.out, c.message + path + "\n");
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.err, "");
        // The repaired map is complete, under the gzip writer's own header,
        // which on this platform is the template too.
        expectMapFile(path, maps.repaired);
    }
}

}  // namespace
