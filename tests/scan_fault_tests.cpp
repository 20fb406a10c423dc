// mapscripts-scan met from outside while its workers repair: signals while
// the fault library holds a write halfway, and an address-space limit that
// lets only one large map be held at a time. POSIX only.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "map_builder.h"
#include "repair_files.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunningTool;
using testing_support::RunResult;
using testing_support::TempDir;

// How long a test waits for the scan to pause in a write, or to end; far
// more than a run takes, even under valgrind.
constexpr double kPatience = 240;

// The worked-example section, then `noise` pseudo-random bytes and as many
// zeros: a map whose file is about `noise` bytes long.
Bytes largeImage(std::int64_t noise) {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    return map.noise(noise, 31).fill(noise, 0).image();
}

std::string mapName(int i) { return "m" + std::to_string(10 + i) + ".map"; }

std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> all;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        all.push_back(out.substr(at, end - at));
    }
    return all;
}

// What `mapscripts f` writes for `file`, run on a copy.
Bytes writtenByMapscripts(const Bytes& file) {
    const TempDir dir;
    const std::string path = dir.write("copy.map", file);
    EXPECT_EQ(testing_support::runTool({"f", path}).exitStatus, 0);
    return mapbuild::readFile(path.c_str());
}

TEST(ScanInterruptions, ASignalWhileEightWorkersRepairLeavesEveryMapWholeAndSaysWhichWereRepaired) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and a preloaded library; a Windows program has neither";
    }
    if (testing_support::runsUnderWrapper()) {
        GTEST_SKIP() << "memcheck reports every block still held when a signal ends the process";
    }
    // 16 MB maps, more of them than workers: some are never started.
    constexpr int kMaps = 12;
    const Bytes original = mapbuild::gzipMember(largeImage(8 << 20), 1);
    const Bytes repaired = writtenByMapscripts(original);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(std::to_string(signal) + ", " + strsignal(signal));
        const TempDir dir;
        std::filesystem::create_directories(dir.path() + "/maps");
        for (int i = 0; i < kMaps; ++i) {
            dir.write("maps/" + mapName(i), original);
        }
        // The first write of any worker stops the whole process halfway
        // through, while other workers may be writing or compressing.
        RunOptions options = testing_support::withFault("stop-in-first-write");
        options.program = testing_support::scanPath();
        options.workingDirectory = dir.path();
        RunningTool scan({"--fix", "--jobs", "8", "maps"}, options);
        ASSERT_TRUE(scan.waitUntilStopped(kPatience)) << "the scan never began writing";
        scan.signal(signal);
        scan.signal(SIGCONT);
        const RunResult result = scan.finish(kPatience);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.err, "");

        // Every map is the original or the repair, and the output names
        // exactly the repaired ones.
        std::vector<std::string> said;
        std::vector<std::string> found;
        for (const std::string& line : lines(result.out)) {
            const std::size_t end = line.find(" is repaired");
            if (end != std::string::npos) {
                said.push_back(line.substr(0, end));
            }
        }
        for (int i = 0; i < kMaps; ++i) {
            const Bytes after = mapbuild::readFile((dir.path() + "/maps/" + mapName(i)).c_str());
            EXPECT_TRUE(after == original || after == repaired) << mapName(i) << " is neither map";
            if (after == repaired) {
                found.push_back("maps/" + mapName(i));
            }
        }
        EXPECT_EQ(said, found);
        EXPECT_FALSE(found.empty()) << "the write under way did not finish";
        const std::vector<std::string> all = lines(result.out);
        ASSERT_GE(all.size(), 2u);
        EXPECT_TRUE(all[all.size() - 2].starts_with("Stopped before the end: ")) << result.out;
        EXPECT_NE(all.back().find(", repaired: " + std::to_string(found.size()) + ","), std::string::npos)
            << result.out;
    }
}

RunResult scanUnderLimit(const std::vector<std::string>& args, const std::string& folder, long long limit) {
    RunOptions options;
    options.program = testing_support::scanPath();
    options.workingDirectory = folder;
    options.addressSpaceLimit = limit;
    // One allocator arena for every thread, so that the address space the
    // threads reserve for small blocks is the same from run to run.
    options.environment = {"MALLOC_ARENA_MAX=1"};
    return testing_support::runTool(args, options);
}

TEST(ScanMemory, AMapThatDoesNotFitBesideTheOthersWaitsForThemInsteadOfFailing) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // A 32 MB map and its 16 MB file: 48 MB held to judge it.
    constexpr long long kHeld = 48LL << 20;
    const Bytes large = mapbuild::gzipMember(largeImage(16 << 20), 1);
    const Bytes small = mapbuild::gzipMember(largeImage(1000), 1);
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/one");
    std::filesystem::create_directories(dir.path() + "/four");
    dir.write("one/a.map", large);
    for (int i = 0; i < 4; ++i) {
        dir.write("one/small" + std::to_string(i) + ".map", small);
        dir.write("four/" + mapName(i), large);
    }

    // The least address space in which four workers judge one large map
    // beside small ones, to 4 MiB.
    const std::vector<std::string> checkOne = {"--check", "--jobs", "4", "one"};
    long long fits = 2LL << 30;
    long long fails = 16LL << 20;
    ASSERT_EQ(scanUnderLimit(checkOne, dir.path(), fits).exitStatus, 1) << "the scan cannot run at all";
    while (fits - fails > (4LL << 20)) {
        const long long middle = (fits + fails) / 2;
        (scanUnderLimit(checkOne, dir.path(), middle).exitStatus == 1 ? fits : fails) = middle;
    }

    // Half a map more: two large maps are never held at once, and each
    // waits for the others in turn.
    const RunResult result = scanUnderLimit({"--check", "--jobs", "4", "four"}, dir.path(), fits + kHeld / 2);
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        expected += "four/" + mapName(i) + " is bugged\n";
    }
    EXPECT_EQ(result.out, expected + "Files: 4, bugged: 4, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n");
    EXPECT_EQ(result.exitStatus, 1);

    // A map larger than all there is fails alone, after the others.
    // Not zeros: their deflate data would yield more per byte than any map's.
    Bytes huge(static_cast<std::size_t>(3 * fits));
    for (std::size_t i = 0; i < huge.size(); ++i) {
        huge[i] = static_cast<std::uint8_t>(i % 251);
    }
    dir.write("four/" + mapName(4), mapbuild::gzipMember(huge, 1));
    const RunResult tooLarge = scanUnderLimit({"--check", "--jobs", "4", "four"}, dir.path(), fits + kHeld / 2);
    EXPECT_EQ(tooLarge.out, expected + "Not enough memory for four/" + mapName(4) + "\n" +
                                "Files: 5, bugged: 4, repaired: 0, damaged: 0, not maps: 0, could not be read: 1\n");
    EXPECT_EQ(tooLarge.exitStatus, 6);
    std::printf("one large map fits in %lld MiB; four were judged in %lld MiB\n", fits >> 20,
                (fits + kHeld / 2) >> 20);
}

}  // namespace
