// Repairs interrupted from outside: signals while the file is half
// written, file calls interrupted by a signal, a file-size limit lowered
// during the write, and an answer interrupted at the prompt. POSIX only.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
using testing_support::RunOptions;
using testing_support::RunningTool;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::GrowingRepair;
using testing_support::growingRepair;
using testing_support::withFault;
using testing_support::workedExampleMaps;

// 16 MiB, half of it noise, so that the file is large and writing it takes
// a while.
MapPair largeMaps() {
    MapPair maps = workedExampleMaps();
    MapBuilder rest;
    rest.truncate(0);
    rest.noise(8 << 20, 21).fill(8 << 20, 0);
    for (Bytes* image : {&maps.bugged, &maps.repaired}) {
        image->insert(image->end(), rest.image().begin(), rest.image().end());
    }
    return maps;
}

// How long a test waits for the tool to pause in its write, or to end; far
// more than a run takes, even under valgrind.
constexpr double kPatience = 120;

TEST(Interruptions, ASignalWhileWritingTakesEffectOnceTheMapIsWhole) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and a preloaded library; a Windows program has neither";
    }
    const MapPair maps = largeMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    // Every signal that ends a process by default, from a terminal, a
    // scheduler, a wrapper, a CPU limit or a closed pipe; and 32 and 33,
    // which the C library keeps for its threads and leaves out of every
    // mask it is given, sent by number.
    const int signals[] = {SIGINT,  SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGPIPE, SIGXCPU, SIGVTALRM, SIGIO,  SIGPWR,  32,      33};
    for (const int signal : signals) {
        SCOPED_TRACE(std::to_string(signal) + ", " + strsignal(signal));
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        // The first write stops halfway until it is continued: the signal
        // arrives while the file is neither the old map nor the new one.
        RunningTool tool({"f", path}, withFault("stop-in-first-write"));
        ASSERT_TRUE(tool.waitUntilStopped(kPatience)) << "the tool never began writing";
        tool.signal(signal);
        tool.signal(SIGCONT);
        const RunResult result = tool.finish(kPatience);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.out, "");
        expectMapFile(path, maps.repaired);
    }
}

TEST(Interruptions, EveryFileCallInterruptedOnceIsMadeAgain) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const MapPair maps = workedExampleMaps();
    for (const char* call : {"open", "fstat", "pread", "pwrite", "ftruncate", "fsync"}) {
        SCOPED_TRACE(call);
        const TempDir dir;
        const std::string path = dir.write("map.map", mapbuild::gzipMember(maps.bugged));
        const RunResult result = runTool({"f", path}, withFault((std::string("interrupt:") + call).c_str()));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        expectMapFile(path, maps.repaired);
    }
}

// The file-size limit lowered from outside while a growing repair is
// written: the rest of the write fails instead of ending the tool by
// SIGXFSZ, and the original is put back. Lowered below the original's size
// once the new tail is in place, the write-back fails too, past the limit;
// the cut back to the original's length leaves the original.
TEST(Interruptions, AFileSizeLimitLoweredDuringTheWriteLeavesTheOriginal) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no file-size limit";
    }
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    struct Case {
        const char* name;
        const char* pause;
        rlim_t limit;
    };
    const Case cases[] = {
        {"to the original's size, halfway through the tail", "stop-in-first-write", growing.original.size()},
        {"to half the original's size, between the tail and the rest", "stop-after-first-write",
         growing.original.size() / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("map.map", growing.original);
        // The part beyond the old end is written first.
        RunningTool tool({"f", path}, withFault(c.pause));
        ASSERT_TRUE(tool.waitUntilStopped(kPatience)) << "the tool never began writing";
        // Asked of the file's status: an open would wait for the tool's lease.
        struct stat written {};
        ASSERT_EQ(stat(path.c_str(), &written), 0);
        ASSERT_GT(static_cast<std::size_t>(written.st_size), growing.original.size())
            << "the tool did not begin writing beyond the old end";
        const rlimit limit{c.limit, c.limit};
        ASSERT_EQ(prlimit(tool.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
        tool.signal(SIGCONT);
        const RunResult result = tool.finish(kPatience);
        EXPECT_EQ(result.signal, 0) << "SIGXFSZ ended the tool";
        EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), growing.original);
    }
}

TEST(Interruptions, SignalsAtRandomMomentsLeaveTheOriginalOrTheRepairedMap) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals; a Windows program has none";
    }
    if (testing_support::runsUnderWrapper()) {
        GTEST_SKIP() << "the moments are chosen from the tool's own speed, which valgrind changes";
    }
    const MapPair maps = largeMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    const TempDir dir;
    const std::string path = dir.write("map.map", original);
    const RunResult reference = runTool({"f", path});
    ASSERT_EQ(reference.exitStatus, 0);
    expectMapFile(path, maps.repaired);
    const Bytes repaired = mapbuild::readFile(path.c_str());

    // Most moments fall late in the run, where the file is written.
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> moment(0.0, 1.1 * reference.seconds);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    int originals = 0;
    int repairs = 0;
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        dir.write("map.map", original);
        RunningTool tool({"f", path}, {});
        const double at = std::max(moment(random), moment(random));
        usleep(static_cast<useconds_t>(at * 1e6));
        tool.signal(signals[run % 4]);
        (void)tool.finish();
        const Bytes after = mapbuild::readFile(path.c_str());
        EXPECT_TRUE(after == original || after == repaired) << "signalled after " << at << " s: a partial map";
        originals += after == original ? 1 : 0;
        repairs += after == repaired ? 1 : 0;
    }
    std::printf("40 signalled runs: %d left the original, %d the repaired map\n", originals, repairs);
}

// True once the tool waits in a read of its standard input.
bool waitUntilReadingInput(pid_t pid, double seconds) {
    const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string readingInput = std::to_string(SYS_read) + " 0x0 ";
    for (int tries = 0; tries < static_cast<int>(seconds * 1000); ++tries) {
        const Bytes now = mapbuild::readFile(syscallFile.c_str());
        if (std::string(now.begin(), now.end()).starts_with(readingInput)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// A program around the tool may set a handler without SA_RESTART for a
// signal, which then interrupts the read of a piped answer: the read is
// made again, and the answer still decides.
TEST(InteractiveMode, AnAnswerWhoseReadIsInterruptedStillDecides) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and a preloaded library; a Windows program has neither";
    }
    const MapPair maps = workedExampleMaps();
    const TempDir dir;
    const std::string path = dir.write("map.map", mapbuild::gzipMember(maps.bugged));
    RunOptions options = withFault("interrupting-signal");
    options.inputPipe = true;
    RunningTool tool({path}, options);
    ASSERT_TRUE(tool.waitForOutput("<y/n>", kPatience)) << "no prompt";
    ASSERT_TRUE(waitUntilReadingInput(tool.pid(), kPatience)) << "the tool never read its answer";
    tool.signal(SIGUSR1);
    // The interrupted read has returned long before the answer comes.
    usleep(500000);
    tool.send("y\n");
    const RunResult result = tool.finish(kPatience);
    EXPECT_EQ(result.out, path + testing_support::kPrompt);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    expectMapFile(path, maps.repaired);
}

}  // namespace
