// Repairs whose writing meets a fault: a file the user may not write,
// file-size limits, writes, cuts, flushes and reads failed by the fault
// library, a file replaced while the tool writes, and too little memory.
// POSIX only: wine gives a Windows program no limits and no preloading.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// The tool says what it has always said of a map it may not write, which
// scripts read; the scan says it in words that fit Linux.
TEST(WriteFailures, AMapTheUserMayNotWriteIsLeftAlone) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine runs in its prefix's owner's name only: no other user";
    }
    struct Case {
        bool scan;
        std::vector<std::string> arguments;
        const char* out;
    };
    const Case cases[] = {
        {false, {"f"}, "Can not open file: %s\n"},
        {true, {"--fix"},
         "%s is bugged\n%s was left as it was: you may not write it: check its permissions and owner\n"
         "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, could not be written: 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scan ? "mapscripts-scan" : "mapscripts");
        const TempDir dir;
        const Bytes file = mapbuild::gzipMember(workedExampleMaps().bugged);
        const std::string path = dir.write("read-only.map", file);
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        RunOptions options;
        options.unprivileged = true;
        if (c.scan) {
            options.program = testing_support::scanPath();
        }
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(path);
        const RunResult result = runTool(arguments, options);
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, path));
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
    }
}

// A map the user may write in a folder the user may not: no file can be
// written beside it, and the map is repaired in place all the same, as it
// could be before there was one.
TEST(WriteFailures, AMapInAFolderTheUserMayNotWriteIsRepairedInPlace) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine runs in its prefix's owner's name only: no other user";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the tool as another user";
    }
    const TempDir dir;
    const MapPair maps = workedExampleMaps();
    const std::string folder = dir.file("maps");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/map.map";
    ASSERT_TRUE(mapbuild::writeFile(path.c_str(), mapbuild::gzipMember(maps.bugged)));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    RunOptions options;
    options.unprivileged = true;
    const RunResult result = runTool({"f", path}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    expectMapFile(path, maps.repaired);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << "the map is no longer the same file";
    EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
}

// What holds the map as another run that writes it: on Linux the test's
// own flock, which is the tools' lock; under wine, where a POSIX lock does
// not meet Windows' byte locks, a Windows program that opens the map
// through the tools' file layer as a repair does, a first writer beside
// the tool.
class OtherWriter {
public:
    explicit OtherWriter(const std::string& path) {
        if (!testing_support::runsWindowsBuild()) {
            held_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(held_, 0);
            EXPECT_EQ(flock(held_, LOCK_EX), 0);
            return;
        }
        RunOptions options;
        options.program = std::getenv("MAPSCRIPTS_HOLD_OPEN");
        options.inputPipe = true;
        holder_ = std::make_unique<RunningTool>(
            std::vector<std::string>{"--as-a-writer", testing_support::windowsPath(path)}, options);
        EXPECT_TRUE(holder_->waitForOutput("held", 60)) << "the first writer never held the map";
    }
    ~OtherWriter() { release(); }
    OtherWriter(const OtherWriter&) = delete;
    OtherWriter& operator=(const OtherWriter&) = delete;

    void release() {
        if (held_ >= 0) {
            EXPECT_EQ(flock(held_, LOCK_UN), 0);
            close(held_);
            held_ = -1;
        }
        if (holder_) {
            const RunResult ended = holder_->finish(60);
            EXPECT_EQ(ended.exitStatus, 0) << ended.err;
            holder_.reset();
        }
    }

private:
    int held_ = -1;
    std::unique_ptr<RunningTool> holder_;
};

// Another run of the tools that holds the map for writing: the tool waits
// for it, and when it is held for longer than the tool waits, says so and
// leaves it; two writers never write one map at once.
TEST(WriteFailures, AMapLockedByAnotherRunIsWaitedForThenInUse) {
    if (testing_support::runsWindowsBuild() && std::getenv("MAPSCRIPTS_HOLD_OPEN") == nullptr) {
        GTEST_SKIP() << "under wine the first writer is a Windows program, which the windows stage names in "
                        "MAPSCRIPTS_HOLD_OPEN";
    }
    const MapPair maps = workedExampleMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    struct Case {
        const char* mode;
        // How long the test holds the lock; -1 for longer than the tool waits.
        int holdMilliseconds;
        const char* out;
        int exitStatus;
        bool repaired;
    };
    const Case cases[] = {
        {"f", 1000, "", 0, true},
        {"c", 1000, "%s is bugged\n", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ", held " + std::to_string(c.holdMilliseconds) + " ms");
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        OtherWriter first(path);
        const std::string named = testing_support::runsWindowsBuild() ? testing_support::windowsPath(path) : path;
        RunningTool tool({c.mode, named}, RunOptions{});
        if (c.holdMilliseconds >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMilliseconds));
            first.release();
        }
        const RunResult result = tool.finish(60);
        first.release();
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, named));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        if (c.repaired) {
            expectMapFile(path, maps.repaired);
        } else {
            EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
        }
    }
}

// flock(1) holding the lock on `path` until the test ends its input: its
// cat echoes a line back once the lock is held.
class FlockHolder {
public:
    explicit FlockHolder(const std::string& path) {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            execlp("flock", "flock", "-x", path.c_str(), "cat", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~FlockHolder() {
        release();
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;

    // Whether flock(1) holds the lock: the line sent comes back.
    [[nodiscard]] bool holds() {
        if (pid_ <= 0 || write(input_, "held\n", 5) != 5) {
            return false;
        }
        char echoed[5];
        std::size_t got = 0;
        for (ssize_t part; got < sizeof echoed && (part = read(output_, echoed + got, sizeof echoed - got)) > 0;) {
            got += static_cast<std::size_t>(part);
        }
        return got == sizeof echoed;
    }
    void release() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// A lock held for longer than a run waits is named by its holder: another
// run of the tools, or another program, whose process /proc/locks names. A
// file system without flock (ENOLCK, EINVAL) is used unlocked, at once.
TEST(WriteFailures, AMapLockedForLongerThanARunWaitsNamesItsHolder) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (std::system("command -v flock >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "flock(1) is missing (Debian's util-linux)";
    }
    const MapPair maps = workedExampleMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    {
        SCOPED_TRACE("another run, paused in its write");
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const std::string gate = dir.file("gate");
        RunOptions paused = withFault("wait-in-first-write");
        paused.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
        RunningTool first({"f", path}, paused);
        ASSERT_TRUE(testing_support::waitForFile(gate, 120)) << "the first run never began writing";
        const RunResult second = runTool({"f", path});
        std::remove(gate.c_str());
        EXPECT_EQ(second.out, path + " is in use by another run of mapscripts\n");
        EXPECT_EQ(second.exitStatus, 2);
        const RunResult firstResult = first.finish(120);
        EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.out;
        expectMapFile(path, maps.repaired);
    }
    struct Case {
        const char* fault;
        const char* out;
        int exitStatus;
        bool repaired;
    };
    const Case cases[] = {
        {"", "%s is in use by another program (process %p)\n", 2, false},
        {"flock-fails:ENOLCK", "", 0, true},
        {"flock-fails:EINVAL", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("flock(1) holds it, ") + c.fault);
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        FlockHolder holder(path);
        ASSERT_TRUE(holder.holds()) << "flock(1) never took the lock";
        const RunResult result = runTool({"f", path}, withFault(c.fault));
        holder.release();
        std::string out = testing_support::filledIn(c.out, path);
        if (const std::size_t at = out.find("%p"); at != std::string::npos) {
            out.replace(at, 2, std::to_string(holder.pid()));
        }
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        if (c.repaired) {
            expectMapFile(path, maps.repaired);
            EXPECT_LT(result.seconds, 5) << "the run waited for a lock that cannot be had";
        } else {
            EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
        }
    }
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

// A failed overwrite puts the original back; where that fails too, the new
// file written beside the map first takes its place by rename. Where even
// that fails, the map is lost, and the message says so.
TEST(WriteFailures, AFailedWriteCutOrFlushPutsTheOriginalOrTheNewFileInPlace) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const char* const cannotWrite = "Can not write file: %s\n";
    const char* const cannotRestore = "Can not write file: %s\nCan not restore file: %s\n";
    const char* const asNewFile = "%s is repaired, in a new file: other hard links to the map keep the old one\n";
    enum class Left { Original, Repair, Neither };
    struct Case {
        const char* fault;
        // The map's repair grows the file; else it shrinks it.
        bool repairGrows;
        const char* out;
        int exitStatus;
        Left left;
    };
    const Case cases[] = {
        {"write", false, cannotWrite, 5, Left::Original},
        {"write", true, cannotWrite, 5, Left::Original},
        {"cut", false, cannotWrite, 5, Left::Original},
        // A growing repair is whole before its cut, which has nothing to
        // do: read back, the map is the repair, and it is said so.
        {"cut", true, "", 0, Left::Repair},
        // The cut is made and reports a failure, as under a btrfs quota.
        {"cut-done-but-fails", false, "", 0, Left::Repair},
        {"cut-done-but-fails", true, "", 0, Left::Repair},
        // The folder does not take the names beside the map to the device:
        // the map is not touched.
        {"folder-flush-fails", false, cannotWrite, 5, Left::Original},
        {"folder-flush-fails", true, cannotWrite, 5, Left::Original},
        {"flush", false, cannotWrite, 5, Left::Original},
        {"flush", true, cannotWrite, 5, Left::Original},
        {"write-back-recovers", false, cannotWrite, 5, Left::Original},
        {"write-back-recovers", true, cannotWrite, 5, Left::Original},
        // Every write-back fails too, but no write ever put a byte.
        {"write-nothing-always", false, cannotWrite, 5, Left::Original},
        {"write-nothing-always", true, cannotWrite, 5, Left::Original},
        // The same, and the file cannot be read back either: no write
        // touched it, so it is as it was, and nothing more is said.
        {"write-nothing-reread-fails", false, cannotWrite, 5, Left::Original},
        {"write-nothing-reread-fails", true, cannotWrite, 5, Left::Original},
        // Half the new file is in place and nothing puts the original
        // back: the new file beside the map is renamed over it.
        {"write-always", false, asNewFile, 0, Left::Repair},
        // ... and where the rename fails too, the map is lost.
        {"write-always,rename-fails", false, cannotRestore, 5, Left::Neither},
        // Only half the new tail, beyond the original's end, was written:
        // the cut back to the original's length restores it.
        {"write-always", true, cannotWrite, 5, Left::Original},
        // The whole tail went in, and then every overwrite found the disk
        // full, as a copy-on-write file system does.
        {"write-tail-then-full", true, cannotWrite, 5, Left::Original},
        // The disk is full while the new file is written beside the map:
        // the map is not touched.
        {"beside-full", false, cannotWrite, 5, Left::Original},
        {"beside-full", true, cannotWrite, 5, Left::Original},
    };
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    const MapPair shrinkingMaps = workedExampleMaps();
    const Bytes shrinking = mapbuild::gzipMember(shrinkingMaps.bugged);
    for (const Case& c : cases) {
        const Bytes& original = c.repairGrows ? growing.original : shrinking;
        SCOPED_TRACE(std::string(c.fault) + (c.repairGrows ? ", a growing repair" : ", a shrinking repair"));
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const RunResult result = runTool({"f", path}, withFault(c.fault));
        EXPECT_EQ(result.out, testing_support::filledIn(c.out, path));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.err, "");
        switch (c.left) {
            case Left::Original: EXPECT_EQ(mapbuild::readFile(path.c_str()), original); break;
            case Left::Repair: expectMapFile(path, c.repairGrows ? growing.maps.repaired : shrinkingMaps.repaired); break;
            case Left::Neither: break;
        }
        // Only a lost map keeps the new file and the record beside it, for
        // the next run to finish the job.
        EXPECT_EQ(testing_support::filesBeside(path).empty(), c.left != Left::Neither);
    }
}

// A map whose read-back fails after a complete write is not known to hold
// the repair: it is never taken for success.
TEST(WriteFailures, ARepairThatCannotBeReadBackIsNoSuccess) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const Bytes original = mapbuild::gzipMember(workedExampleMaps().bugged);
    const std::string path = dir.write("map.map", original);
    const RunResult result = runTool({"f", path}, withFault("reread-fails-after-flush"));
    EXPECT_EQ(result.out, "Can not write file: " + path + "\nCan not restore file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(result.err, "");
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
            // A program that holds the map open from before the tool's run
            // leaves it no lease: its writes go unseen until the read-back.
            const int openedBefore = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(openedBefore, 0);
            RunningTool tool({"f", path}, withFault(c.pause));
            ASSERT_TRUE(tool.waitUntilStopped(120)) << "the tool never paused in its write";
            if (c.byRename) {
                ASSERT_EQ(std::rename(dir.write("saved.map", newer).c_str(), path.c_str()), 0);
            } else {
                ASSERT_EQ(pwrite(openedBefore, newer.data(), newer.size(), 0), static_cast<ssize_t>(newer.size()));
                ASSERT_EQ(ftruncate(openedBefore, static_cast<off_t>(newer.size())), 0);
            }
            tool.signal(SIGCONT);
            const RunResult result = tool.finish(120);
            EXPECT_EQ(result.out, path + " has changed since it was read\n");
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(result.err, "");
            if (c.leftAsItWas) {
                EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
            }
            close(openedBefore);
        }
    }
}

// A program that opens the map for writing while the tool writes it waits,
// held back by the tool's write lease, until the tool is done; the tool
// sees the lease broken and says that the map has changed. What the other
// program then writes stays.
TEST(ReplacedWhileWriting, AProgramThatOpensTheMapForWritingMeanwhileIsSeen) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = testing_support::whyNoLease(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    MapBuilder other;
    mapbuild::sections::workedExample(other);
    const Bytes newer = mapbuild::gzipMember(other.noise(300, 9).image());
    const Bytes originals[] = {mapbuild::gzipMember(workedExampleMaps().bugged), growingRepair().original};
    // The tool waits in its write for the writer's open, which waits on the
    // lease until the tool is done and lets it through.
    for (const char* pause : {"lease-break-in-first-write", "lease-break-at-flush"}) {
        for (const Bytes& original : originals) {
            SCOPED_TRACE(std::string(pause) + ", " + std::to_string(original.size()) + " bytes");
            const TempDir dir;
            const std::string path = dir.write("map.map", original);
            const std::string gate = dir.file("gate");
            RunOptions options = withFault(pause);
            options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
            RunningTool tool({"f", path}, options);
            ASSERT_TRUE(testing_support::waitForFile(gate, 120)) << "the tool never paused in its write";
            std::thread writer([&] { dir.write("map.map", newer); });
            const RunResult result = tool.finish(120);
            writer.join();
            EXPECT_EQ(result.out, path + " has changed since it was read\n");
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
            EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
        }
    }
}

// A program that opens the map for writing after the tool took its lease
// but before its first write, and writes nothing: the map is that
// program's from then on, and the tool writes none of it.
TEST(ReplacedWhileWriting, ALeaseBrokenBeforeTheFirstWriteLeavesTheMapUnwritten) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (const std::string why = testing_support::whyNoLease(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes originals[] = {mapbuild::gzipMember(workedExampleMaps().bugged), growingRepair().original};
    for (const Bytes& original : originals) {
        SCOPED_TRACE(std::to_string(original.size()) + " bytes");
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        const std::string gate = dir.file("gate");
        RunOptions options = withFault("lease-break-before-write");
        options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
        RunningTool tool({"f", path}, options);
        ASSERT_TRUE(testing_support::waitForFile(gate, 120)) << "the tool never took its lease";
        std::thread opener([&] { close(open(path.c_str(), O_RDWR | O_CLOEXEC)); });
        const RunResult result = tool.finish(120);
        opener.join();
        EXPECT_EQ(result.out, path + " has changed since it was read\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
        EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
    }
}

// A growing repair writes its tail beyond the old end first, and compares
// the old bytes once more before it overwrites them. A program that held
// the map open from before (so that no lease could be had) and wrote into
// them meanwhile keeps its bytes, and loses the tail; a compare whose read
// fails is no compare, and the tail goes too.
TEST(ReplacedWhileWriting, AGrowingRepairComparesTheOldBytesAgainBeforeItOverwritesThem) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const GrowingRepair growing = growingRepair();
    ASSERT_LT(growing.original.size(), 65536u) << "the map no longer fits in one read of the compare";
    {
        SCOPED_TRACE("changed after the tail was written");
        const TempDir dir;
        const std::string path = dir.write("map.map", growing.original);
        const std::string gate = dir.file("gate");
        const int openedBefore = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(openedBefore, 0);
        RunOptions options = withFault("wait-in-first-write");
        options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
        RunningTool tool({"f", path}, options);
        ASSERT_TRUE(testing_support::waitForFile(gate, 120)) << "the tool never began writing";
        Bytes changed = growing.original;
        changed[changed.size() / 2] ^= 0xFF;
        ASSERT_EQ(pwrite(openedBefore, changed.data() + changed.size() / 2, 1, static_cast<off_t>(changed.size() / 2)),
                  1);
        std::remove(gate.c_str());
        const RunResult result = tool.finish(120);
        close(openedBefore);
        EXPECT_EQ(result.out, path + " has changed since it was read\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), changed);
        EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
    }
    {
        // The first compare reads the map and finds its end in a second
        // read; the third is the second compare's.
        SCOPED_TRACE("the second compare's read fails");
        const TempDir dir;
        const std::string path = dir.write("map.map", growing.original);
        const RunResult result = runTool({"f", path}, withFault("reread-fails:3"));
        EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), growing.original);
        EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
    }
}

// The calls a repair made that went through, as the fault library's record
// lists them: "write map", "flush beside", "flush folder" and so on.
std::vector<std::string> recordedRepair(const Bytes& original, const std::string& fault) {
    const TempDir dir;
    const std::string path = dir.write("map.map", original);
    RunOptions options = withFault(fault.empty() ? "record" : fault + ",record");
    options.environment.push_back("MAPSCRIPTS_FAULT_LOG=" + dir.file("log"));
    static_cast<void>(runTool({"f", path}, options));
    const Bytes log = mapbuild::readFile(dir.file("log").c_str());
    std::vector<std::string> calls;
    for (std::size_t at = 0; at < log.size();) {
        const auto end = std::find(log.begin() + static_cast<std::ptrdiff_t>(at), log.end(), '\n');
        const std::string line(log.begin() + static_cast<std::ptrdiff_t>(at), end);
        char call[16] = {};
        char what[16] = {};
        long long offset = 0;
        long long size = 0;
        if (std::sscanf(line.c_str(), "%15s %15s %lld %lld", call, what, &offset, &size) != 4) {
            break;
        }
        calls.push_back(std::string(call) + " " + what);
        // A write's bytes follow its line.
        const std::size_t written = std::string(call) == "write" ? static_cast<std::size_t>(size) : 0;
        at = static_cast<std::size_t>(end - log.begin()) + 1 + written;
    }
    return calls;
}

// What covers the overwrite is on the device before its first byte: each
// file written beside the map is flushed, and then its folder. A put-back
// after a failed overwrite is flushed too.
TEST(WriteFailures, TheFilesBesideTheMapAndThePutBackReachTheDeviceInOrder) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes originals[] = {mapbuild::gzipMember(workedExampleMaps().bugged), growingRepair().original};
    for (const Bytes& original : originals) {
        SCOPED_TRACE(std::to_string(original.size()) + " bytes");
        const std::vector<std::string> calls = recordedRepair(original, "");
        const auto firstMapWrite = std::find(calls.begin(), calls.end(), "write map");
        ASSERT_NE(firstMapWrite, calls.end());
        bool flushedSinceWrite = true;
        bool folderFlushedSinceWrite = true;
        bool wroteBeside = false;
        for (auto call = calls.begin(); call != firstMapWrite; ++call) {
            if (*call == "write beside") {
                wroteBeside = true;
                flushedSinceWrite = folderFlushedSinceWrite = false;
            }
            flushedSinceWrite = flushedSinceWrite || *call == "flush beside";
            folderFlushedSinceWrite = folderFlushedSinceWrite || (flushedSinceWrite && *call == "flush folder");
        }
        EXPECT_TRUE(wroteBeside);
        EXPECT_TRUE(flushedSinceWrite) << "a file beside the map was not flushed before the overwrite";
        EXPECT_TRUE(folderFlushedSinceWrite) << "the folder was not flushed before the overwrite";

        // The first overwrite puts half its bytes, the next fails: the
        // original goes back, and is flushed.
        const std::vector<std::string> failed = recordedRepair(original, "write");
        const auto lastMapWrite = std::find(failed.rbegin(), failed.rend(), "write map");
        ASSERT_NE(lastMapWrite, failed.rend());
        EXPECT_NE(std::find(failed.rbegin(), lastMapWrite, "flush map"), lastMapWrite)
            << "the put-back was not flushed";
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
