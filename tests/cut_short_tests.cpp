// Repairs cut short by SIGKILL at every write, cut, flush, rename and
// removal, in both tools, and what the next run makes of what they left:
// the exact original or the exact repair, and no file beside the map. A
// stale file beside a map that another program changed since, and two
// runs of the tools on one tree at once. The cases that preload the fault
// library skip under wine, which cannot preload one.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "map_builder.h"
#include "repair_files.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapPair;
using testing_support::filesBeside;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::withFault;

enum class Left { Original, Repair, CutWrite };

[[nodiscard]] const char* nameOf(Left left) {
    switch (left) {
        case Left::Original: return "original";
        case Left::Repair: return "repair";
        case Left::CutWrite: break;
    }
    return "cut write";
}

struct Tool {
    const char* name;
    std::vector<std::string> args;
    bool scan;
};

[[nodiscard]] RunResult runEither(const Tool& tool, const std::string& path, RunOptions options = {}) {
    if (tool.scan) {
        options.program = testing_support::scanPath();
    }
    std::vector<std::string> args = tool.args;
    args.push_back(path);
    return runTool(args, options);
}

// One line per run killed: what it was killed at, what the map was then,
// and what one more run said. Printed as the table the tests stand for.
TEST(CutShort, SigkillAtEachStepLeavesTheOriginalOrTheRepairAfterOneMoreRun) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const testing_support::GrowingRepair growing = testing_support::growingRepair();
    const MapPair shrinking = testing_support::workedExampleMaps();
    struct MapCase {
        const char* name;
        Bytes original;
        const Bytes& repairedImage;
    };
    const MapCase maps[] = {
        {"a growing repair", growing.original, growing.maps.repaired},
        {"a shrinking repair", mapbuild::gzipMember(shrinking.bugged), shrinking.repaired},
    };
    const Tool tools[] = {{"mapscripts f", {"f"}, false}, {"mapscripts-scan --fix", {"--fix"}, true}};
    for (const Tool& tool : tools) {
        for (const MapCase& map : maps) {
            // The repair as a run that nothing stops writes it.
            const TempDir reference;
            const std::string referencePath = reference.write("map.map", map.original);
            ASSERT_EQ(runEither(tool, referencePath).exitStatus, 0);
            const Bytes repaired = mapbuild::readFile(referencePath.c_str());
            bool ranThrough = false;
            for (int step = 1; step < 40 && !ranThrough; ++step) {
                SCOPED_TRACE(std::string(tool.name) + ", " + map.name + ", killed at change " + std::to_string(step));
                const TempDir dir;
                const std::string path = dir.write("map.map", map.original);
                const RunResult killed = runEither(tool, path, withFault("kill-at:" + std::to_string(step)));
                if (killed.signal != SIGKILL) {
                    ranThrough = true;
                    EXPECT_EQ(killed.exitStatus, 0);
                    continue;
                }
                const Bytes after = mapbuild::readFile(path.c_str());
                const Left left = after == map.original ? Left::Original
                                  : after == repaired   ? Left::Repair
                                                        : Left::CutWrite;
                                if (left == Left::CutWrite) {
                    // A check writes nothing, and says how to finish it.
                    const RunResult check = runTool({"c", path});
                    EXPECT_EQ(check.out, path + " is in the middle of a repair that was cut short: mapscripts f "
                                                "finishes it\n");
                    EXPECT_EQ(check.exitStatus, 4);
                    EXPECT_EQ(mapbuild::readFile(path.c_str()), after);
                }
                const RunResult next = runEither(tool, path);
                EXPECT_EQ(next.exitStatus, 0) << next.out;
                EXPECT_EQ(next.err, "");
                testing_support::expectMapFile(path, map.repairedImage);
                EXPECT_EQ(mapbuild::readFile(path.c_str()), repaired);
                EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
                if (left == Left::CutWrite) {
                    const std::string finished = path + " is repaired: a repair of it that was cut short is finished\n";
                    EXPECT_EQ(next.out, tool.scan ? path + " is bugged\n" + finished +
                                                        "Files: 1, bugged: 1, repaired: 1, damaged: 0, not maps: 0, "
                                                        "could not be read: 0\n"
                                                  : finished);
                }
                // The map's last line, without its path.
                const std::size_t lineEnd = next.out.rfind(path);
                const std::string line = lineEnd == std::string::npos
                                             ? "(nothing said)\n"
                                             : next.out.substr(lineEnd + path.size() + 1,
                                                               next.out.find('\n', lineEnd) - lineEnd - path.size());
                std::printf("%-22s %-19s change %2d: %-9s -> %s", tool.name, map.name, step, nameOf(left), line.c_str());
            }
            EXPECT_TRUE(ranThrough) << "the repair never ran through";
        }
    }
}

// A file beside the map from a repair cut short, and a map that another
// program has written since: nothing is overwritten, both stay, and every
// run says so.
TEST(CutShort, AStaleFileBesideAMapThatChangedSinceKeepsBoth) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const MapPair maps = testing_support::workedExampleMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    // Killed at the first write into the map itself: the new file and its
    // record are whole beside it by then.
    const TempDir reference;
    const std::string referencePath = reference.write("map.map", original);
    int firstMapWrite = 0;
    for (int step = 1; step < 20 && firstMapWrite == 0; ++step) {
        reference.write("map.map", original);
        const RunResult killed = runTool({"f", referencePath}, withFault("kill-at:" + std::to_string(step)));
        ASSERT_EQ(killed.signal, SIGKILL);
        if (mapbuild::readFile(referencePath.c_str()) != original) {
            firstMapWrite = step;
        }
    }
    ASSERT_GT(firstMapWrite, 0);
    mapbuild::MapBuilder other;
    mapbuild::sections::workedExample(other);
    const Bytes newer = mapbuild::gzipMember(other.noise(300, 9).image());
    const TempDir dir;
    const std::string path = dir.write("map.map", original);
    ASSERT_EQ(runTool({"f", path}, withFault("kill-at:" + std::to_string(firstMapWrite))).signal, SIGKILL);
    const std::vector<std::string> beside = filesBeside(path);
    ASSERT_EQ(beside, std::vector<std::string>{"map.map.mapscripts-new"});
    const Bytes newFile = mapbuild::readFile((path + ".mapscripts-new").c_str());
    dir.write("map.map", newer);
    const std::string said = path +
                             " has changed since a repair of it was cut short: it is kept, and so is the repair "
                             "beside it (.mapscripts-new)\nTo keep the map as it is now, delete " +
                             path + ".mapscripts-new: the next run judges it afresh\n";
    for (const std::vector<std::string>& run :
         {std::vector<std::string>{"c", path}, std::vector<std::string>{"f", path}}) {
        SCOPED_TRACE(run[0]);
        const RunResult result = runTool(run);
        EXPECT_EQ(result.out, said);
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
        EXPECT_EQ(filesBeside(path), beside);
        EXPECT_EQ(mapbuild::readFile((path + ".mapscripts-new").c_str()), newFile);
    }
    RunOptions scan;
    scan.program = testing_support::scanPath();
    const RunResult result = runTool({"--fix", "--format", "json", dir.path()}, scan);
    EXPECT_NE(result.out.find(R"("verdict":"changed")"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
    EXPECT_EQ(filesBeside(path), beside);
}

// The map lost when the overwrite, the put-back and the rename all fail is
// said to be so in the JSON, apart from a map that is as it was.
TEST(CutShort, TheScanSaysCannotRestoreApartFromCannotWrite) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const MapPair maps = testing_support::workedExampleMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    struct Case {
        const char* fault;
        const char* verdict;
        const char* message;
    };
    const Case cases[] = {
        {"write-nothing-always", "cannot write", "Can not write file: %s"},
        {"write-always,rename-fails", "cannot restore", "Can not restore file: %s"},
        {"write-always", "repaired", "%s is repaired, in a new file: other hard links to the map keep the old one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const TempDir dir;
        const std::string path = dir.write("m.map", original);
        RunOptions options = withFault(c.fault);
        options.program = testing_support::scanPath();
        const RunResult result = runTool({"--fix", "--format", "json", path}, options);
        EXPECT_NE(result.out.find(std::string(R"("verdict":")") + c.verdict + "\""), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(R"("message":")" + testing_support::filledIn(c.message, path) + "\"}"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.exitStatus, std::string(c.verdict) == "repaired" ? 0 : 5);
    }
}

// The scan under the faults that leave a map changed by another program or
// lost, in each of its formats: every line, and the status.
TEST(CutShort, TheScanSaysChangedAndCannotRestoreInEveryFormat) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes original = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    mapbuild::MapBuilder other;
    mapbuild::sections::workedExample(other);
    const Bytes newer = mapbuild::gzipMember(other.noise(300, 9).image());
    // The map was found bugged, and its repair was not written.
    const std::string summary =
        "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, could not be written: 1\n";
    const std::string jsonSummary = R"({"summary":{"format":1,"files":1,"bugged":1,"repaired":0,"damaged":0,"not_maps":0,)"
                                    R"("unreadable":0,"stopped":false,"not_scanned":0,"unwritable":1,"still_bugged":1}})"
                                    "\n";
    struct Case {
        const char* name;
        const char* fault;
        // Another program renames its file over the map while the scan is
        // held in its first write.
        bool replaced;
        const char* format;
        std::string out;
    };
    const auto json = [&](const char* verdict, const char* message) {
        return std::string(R"({"path":"%s","storage":"gzip","verdict":")") + verdict +
               R"(","wrong_blocks":2,"stray_blocks":1,"offset":null,"message":")" + message + "\"}\n" + jsonSummary;
    };
    const Case cases[] = {
        {"replaced", "stop-in-first-write", true, "text", "%s is bugged\n%s has changed since it was read\n" + summary},
        {"replaced", "stop-in-first-write", true, "json", json("changed", "%s has changed since it was read")},
        {"replaced", "stop-in-first-write", true, "github",
         "::error file=%s::%s is bugged\n::error file=%s::%s has changed since it was read\n" + summary},
        {"lost", "write-always,rename-fails", false, "text",
         "%s is bugged\nCan not write file: %s\nCan not restore file: %s\n" + summary},
        {"lost", "write-always,rename-fails", false, "json", json("cannot restore", "Can not restore file: %s")},
        {"lost", "write-always,rename-fails", false, "github",
         "::error file=%s::%s is bugged\n::error file=%s::Can not write file: %s\n::error file=%s::Can not restore "
         "file: %s\n" +
             summary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + c.format);
        const TempDir dir;
        const std::string path = dir.write("m.map", original);
        RunOptions options = withFault(c.fault);
        options.program = testing_support::scanPath();
        testing_support::RunningTool scan({"--fix", "--format", c.format, path}, options);
        if (c.replaced) {
            ASSERT_TRUE(scan.waitUntilStopped(120)) << "the scan never paused in its write";
            ASSERT_EQ(std::rename(dir.write("saved.map", newer).c_str(), path.c_str()), 0);
            scan.signal(SIGCONT);
        }
        const RunResult result = scan.finish(120);
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, path));
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(result.err, "");
        if (c.replaced) {
            EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
            EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
        } else {
            EXPECT_EQ(filesBeside(path), std::vector<std::string>{"m.map.mapscripts-new"});
        }
    }
}

// Two scans that repair one tree at once, and a scan beside `mapscripts f`
// on each of its maps: each map is read only whole, so none is damaged,
// and every map ends repaired. Runs under wine too, for LockFileEx.
TEST(CutShort, TwoRunsOnOneTreeAtOnceNeverSeeAHalfWrittenMap) {
    const testing_support::GrowingRepair growing = testing_support::growingRepair();
    constexpr int kMaps = 24;
    for (const bool besideTheTool : {false, true}) {
        SCOPED_TRACE(besideTheTool ? "a scan beside mapscripts f" : "two scans");
        // The loop of `mapscripts f` runs in a POSIX shell, which wine does
        // not run and whose own leaks memcheck would judge; two scans there
        // meet Windows' byte locks all the same.
        if (besideTheTool && testing_support::runsUnderWrapper()) {
            continue;
        }
        const TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < kMaps; ++i) {
            paths.push_back(dir.write("map" + std::to_string(i) + ".map", growing.original));
        }
        RunOptions scan;
        scan.program = testing_support::scanPath();
        testing_support::RunningTool first({"--fix", "--all", "--jobs", "4", dir.path()}, scan);
        RunResult other;
        if (besideTheTool) {
            RunOptions shell;
            shell.program = "/bin/sh";
            other = runTool({"-c", std::string("for m in \"$0\"/*.map; do \"$1\" f \"$m\"; done"), dir.path(),
                             testing_support::toolPath()},
                            shell);
        } else {
            other = runTool({"--fix", "--all", "--jobs", "4", dir.path()}, scan);
        }
        RunResult result = first.finish(120);
        // The one that comes second to a map finds it repaired already, or
        // repaired since it read it, with the same bytes it was to write:
        // repaired either way.
        for (const RunResult* run : {&result, &other}) {
            EXPECT_EQ(run->out.find(" is damaged"), std::string::npos) << run->out;
            EXPECT_EQ(run->out.find("in use"), std::string::npos) << run->out;
            EXPECT_EQ(run->out.find("has changed"), std::string::npos) << run->out;
            EXPECT_EQ(run->exitStatus, 0) << run->out;
        }
        for (const std::string& path : paths) {
            testing_support::expectMapFile(path, growing.maps.repaired);
            EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
        }
    }
}

}  // namespace
