// Repairs whose writing meets a fault: a file the user may not write,
// file-size limits, writes, cuts, flushes and reads failed by the fault
// library, a file replaced while the tool writes, and too little memory.
// POSIX only: wine gives a Windows program no limits and no preloading.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "map_builder.h"
#include "repair_files.h"
#include "run_tool.h"

namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapPair;
using mapbuild::MapBuilder;
using testing_support::expectMapFile;
using testing_support::kPrompt;
using testing_support::mapFileOfSomeChunks;
using testing_support::RunOptions;
using testing_support::RunningTool;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::GrowingRepair;
using testing_support::growingRepair;
using testing_support::withFault;
using testing_support::workedExampleMaps;

TEST(FixMode, SaysOutOfMemoryWhenTheNewFileCannotBeAllocated) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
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

TEST(WriteFailures, AMapTheUserMayNotWriteIsLeftAlone) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine runs in its prefix's owner's name only: no other user";
    }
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

TEST(WriteFailures, AFileSizeLimitBelowEitherSizeLeavesTheFileUntouched) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no file-size limit";
    }
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size() + 5000) << "the construction no longer compresses as planned";
    struct Case {
        const char* name;
        long long limit;
        // Set as `ulimit -S -f` sets it: the hard limit stays unlimited.
        bool softOnly;
        bool repaired;
    };
    const long long between = static_cast<long long>(growing.original.size() + growing.repairedSize) / 2;
    const Case cases[] = {
        {"below the original", 1000, false, false},
        {"between the two sizes", between, false, false},
        {"the repaired map's size", static_cast<long long>(growing.repairedSize), false, true},
        {"below the original, soft only", 1000, true, false},
        {"between the two sizes, soft only", between, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("map.map", growing.original);
        // A file written back to the same bytes shows it by its time.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        RunOptions options;
        options.fileSizeLimit = c.limit;
        options.softFileSizeLimitOnly = c.softOnly;
        const RunResult result = runTool({"f", path}, options);
        EXPECT_EQ(result.signal, 0) << "SIGXFSZ ended the tool";
        EXPECT_EQ(result.err, "");
        if (c.repaired) {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.exitStatus, 0);
            expectMapFile(path, growing.maps.repaired);
        } else {
            EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(mapbuild::readFile(path.c_str()), growing.original);
            struct stat after {};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mtim.tv_sec, 1000000000) << "the file was written";
        }
    }
}

TEST(WriteFailures, AFailedWriteCutOrFlushPutsTheOriginalBack) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const char* const cannotWrite = "Can not write file: %s\n";
    const char* const cannotRestore = "Can not write file: %s\nCan not restore file: %s\n";
    struct Case {
        const char* fault;
        // The map's repair grows the file; else it shrinks it.
        bool repairGrows;
        const char* out;
        // False where even the write-back fails, after bytes were written.
        bool leavesOriginal;
    };
    const Case cases[] = {
        {"write", false, cannotWrite, true},
        {"write", true, cannotWrite, true},
        {"cut", false, cannotWrite, true},
        {"cut", true, cannotWrite, true},
        {"flush", false, cannotWrite, true},
        {"flush", true, cannotWrite, true},
        {"write-back-recovers", false, cannotWrite, true},
        {"write-back-recovers", true, cannotWrite, true},
        // Every write-back fails too, but the file, read back, shows that
        // no write ever put a byte: it is not called unrestored.
        {"write-nothing-always", false, cannotWrite, true},
        {"write-nothing-always", true, cannotWrite, true},
        // The same, but the file cannot be read back to find that out.
        {"write-nothing-reread-fails", false, cannotRestore, true},
        {"write-nothing-reread-fails", true, cannotRestore, true},
        // Half the new file is in place and nothing puts the original back.
        {"write-always", false, cannotRestore, false},
        // Only half the new tail, beyond the original's end, was written:
        // the cut back to the original's length restores it.
        {"write-always", true, cannotWrite, true},
        // The whole tail went in, and then every overwrite found the disk
        // full, as a copy-on-write file system does.
        {"write-tail-then-full", true, cannotWrite, true},
    };
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    const Bytes shrinking = mapbuild::gzipMember(workedExampleMaps().bugged);
    for (const Case& c : cases) {
        const Bytes& original = c.repairGrows ? growing.original : shrinking;
        SCOPED_TRACE(std::string(c.fault) + (c.repairGrows ? ", a growing repair" : ", a shrinking repair"));
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const RunResult result = runTool({"f", path}, withFault(c.fault));
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, path));
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(result.err, "");
        if (c.leavesOriginal) {
            EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
        }
    }
}

TEST(WriteFailures, AFileThatCannotBeReadAgainIsNotWritten) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes original = mapFileOfSomeChunks();
    ASSERT_GT(original.size(), 3u * 65536) << "the map no longer spans the chunks it should";
    for (const char* fault : {"reread-fails:1", "reread-fails:2", "reread-fails:4"}) {
        SCOPED_TRACE(fault);
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const RunResult result = runTool({"f", path}, withFault(fault));
        EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
    }
}

// The size the tool's own repair gives the file, from a run on a copy.
std::size_t repairedFileSize(const Bytes& original) {
    const TempDir dir;
    const std::string path = dir.write("reference.map", original);
    const RunResult result = runTool({"f", path});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    return mapbuild::readFile(path.c_str()).size();
}

TEST(WriteFailures, ALimitBetweenTheSizesOfAShrinkingRepairLeavesTheFileUntouched) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no file-size limit";
    }
    // The repair drops an unused block of noise, which cannot be coded
    // short: the file shrinks by about its size.
    MapBuilder bugged;
    bugged.count(1).block(Block{1, 5, {}, 0});
    mapbuild::appendNoisyUnusedBlock(bugged, 7);
    bugged.count(0).count(0).count(0).count(0).noise(3000, 8);
    const Bytes original = mapbuild::gzipMember(bugged.image());
    const std::size_t repairedSize = repairedFileSize(original);
    ASSERT_LT(repairedSize + 500, original.size()) << "the repair no longer shrinks the file as planned";

    const TempDir dir;
    const std::string path = dir.write("map.map", original);
    RunOptions options;
    options.fileSizeLimit = static_cast<long long>(original.size() + repairedSize) / 2;
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.signal, 0) << "SIGXFSZ ended the tool";
    EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
}

// Another program replaces the map while the tool writes it: it renames a
// file of its own over the map, or writes it into the map in place, while
// the fault library holds the tool in its first write or before its flush.
// Continued, the tool finds that the path names another file or that the
// file holds other bytes than it wrote, says so, and writes nothing more.
TEST(ReplacedWhileWriting, TheToolSaysSoAndLeavesTheOtherProgramsFile) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        const char* pause;
        bool byRename;
        // False where the tool's own later writes land in the other
        // program's file, which it can then only report.
        bool leftAsItWas;
    };
    const Case cases[] = {
        {"renamed over during the first write", "stop-in-first-write", true, true},
        {"renamed over before the flush", "stop-at-flush", true, true},
        {"rewritten in place before the flush", "stop-at-flush", false, true},
        {"rewritten in place during the first write", "stop-in-first-write", false, false},
    };
    MapBuilder other;
    mapbuild::sections::workedExample(other);
    const Bytes newer = mapbuild::gzipMember(other.noise(300, 9).image());
    const Bytes originals[] = {mapbuild::gzipMember(workedExampleMaps().bugged), growingRepair().original};
    for (const Case& c : cases) {
        for (const Bytes& original : originals) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(original.size()) + " bytes");
            const TempDir dir;
            const std::string path = dir.write("map.map", original);
            RunningTool tool({"f", path}, withFault(c.pause));
            ASSERT_TRUE(tool.waitUntilStopped(120)) << "the tool never paused in its write";
            if (c.byRename) {
                ASSERT_EQ(std::rename(dir.write("saved.map", newer).c_str(), path.c_str()), 0);
            } else {
                dir.write("map.map", newer);
            }
            tool.signal(SIGCONT);
            const RunResult result = tool.finish(120);
            EXPECT_EQ(result.out, path + " has changed since it was read\n");
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(result.err, "");
            if (c.leftAsItWas) {
                EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
            }
        }
    }
}

// A trailer may claim up to 1032 bytes for each byte of the file, the most
// deflate can yield: the memory for that much is asked for, and under a
// limit below it the map is too large. One byte more is a claim no file
// of that size can meet, damaged without asking for memory.
TEST(MemoryShortage, AClaimOf1032BytesPerByteIsAskedForAndOneMoreIsDamaged) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    constexpr std::size_t kFileSize = 200000;
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    Bytes start = mapbuild::gzipMember(map.image());
    MapBuilder padding;
    padding.truncate(0);
    padding.noise(static_cast<std::int64_t>(kFileSize - 4 - start.size()), 12);
    start.insert(start.end(), padding.image().begin(), padding.image().end());
    struct Case {
        std::uint32_t claim;
        const char* out;
        int exitStatus;
    };
    const Case cases[] = {
        {1032 * kFileSize, "Not enough memory for %s\n", 6},
        {1032 * kFileSize + 1, "%s is damaged\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.claim);
        Bytes file = start;
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<std::uint8_t>(c.claim >> (8 * i)));
        }
        ASSERT_EQ(file.size(), kFileSize);
        const TempDir dir;
        const std::string path = dir.write("map.map", file);
        RunOptions options;
        options.addressSpaceLimit = 160LL << 20;
        const RunResult result = runTool({"c", path}, options);
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, path));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.err, "");
    }
}

// The codec's own memory, taken once the image is: a run that cannot have
// it says so, in both modes, and leaves the file alone.
TEST(MemoryShortage, TheCodecsOwnAllocationFailingIsNotEnoughMemory) {
    if (const std::string why = testing_support::whyNoAllocatorPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    map.fill(1 << 20, 0);
    const Bytes original = mapbuild::gzipMember(map.image());
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + ALLOCATION_FAULTS_PATH,
                           "MAPSCRIPTS_FAIL_ALLOCATIONS_AFTER=" + std::to_string(map.image().size())};
    for (const char* mode : {"c", "f"}) {
        SCOPED_TRACE(mode);
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const RunResult result = runTool({mode, path}, options);
        EXPECT_EQ(result.out, "Not enough memory for " + path + "\n");
        EXPECT_EQ(result.exitStatus, 6);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
    }
}

// Every address-space limit from too small to start up to enough: a run
// cannot start, or says it lacks memory and leaves the file untouched, or
// does its job.
TEST(MemoryShortage, EveryLimitFailsCleanlyOrDoesTheJob) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    MapPair maps = workedExampleMaps();
    MapBuilder rest;
    rest.truncate(0);
    rest.noise(1 << 20, 31);
    for (Bytes* image : {&maps.bugged, &maps.repaired}) {
        image->insert(image->end(), rest.image().begin(), rest.image().end());
    }
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    const TempDir dir;
    const std::string path = dir.file("map.map");
    for (const char* mode : {"c", "f"}) {
        SCOPED_TRACE(mode);
        const std::string done = std::string(mode) == "c" ? path + " is bugged\n" : "";
        int started = 0;
        int short_ = 0;
        int successes = 0;
        for (long long limit = 1 << 20; successes < 8; limit += 8 << 10) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            ASSERT_LT(limit, 64LL << 20) << "the tool never did its job";
            dir.write("map.map", original);
            RunOptions options;
            options.addressSpaceLimit = limit;
            const RunResult result = runTool({mode, path}, options);
            const bool cannotStart = result.out.empty() && (result.exitStatus == 127 || result.signal == SIGSEGV ||
                                                            result.signal == SIGKILL);
            if (cannotStart) {
                EXPECT_EQ(started, 0) << "a run that started once cannot start with more memory";
                EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
                continue;
            }
            ++started;
            if (result.out == "Not enough memory for " + path + "\n") {
                ++short_;
                EXPECT_EQ(result.exitStatus, 6);
                EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
            } else {
                ++successes;
                EXPECT_EQ(result.out, done);
                EXPECT_EQ(result.exitStatus, std::string(mode) == "c" ? 1 : 0);
                if (std::string(mode) == "f") {
                    expectMapFile(path, maps.repaired);
                }
            }
            EXPECT_EQ(result.err, "");
        }
        EXPECT_GT(short_, 0) << "no limit was tight enough to matter";
    }
}

}  // namespace
