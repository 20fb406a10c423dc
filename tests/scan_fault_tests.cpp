// mapscripts-scan met from outside while its workers repair: signals while
// the fault library holds a write halfway, the walk or the prompt, a closed
// output pipe, a thread limit, and address-space limits. POSIX only.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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
using testing_support::waitForFile;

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

namespace {

// Three small bugged maps, maps/m10.map to maps/m12.map, each with what
// `mapscripts f` writes for it.
struct SmallTree {
    explicit SmallTree(const TempDir& dir) : root(dir.path()) {
        std::filesystem::create_directories(root + "/maps");
        for (int i = 0; i < kMaps; ++i) {
            originals.push_back(mapbuild::gzipMember(largeImage(1000 + i), 6));
            repairs.push_back(writtenByMapscripts(originals.back()));
            dir.write("maps/" + mapName(i), originals.back());
        }
    }

    [[nodiscard]] Bytes read(int i) const { return mapbuild::readFile((root + "/maps/" + mapName(i)).c_str()); }

    // The first `repaired` maps are repaired, the others as they were.
    void expectRepairedUpTo(int repaired) const {
        for (int i = 0; i < kMaps; ++i) {
            SCOPED_TRACE(mapName(i));
            const auto at = static_cast<std::size_t>(i);
            EXPECT_TRUE(read(i) == (i < repaired ? repairs[at] : originals[at]));
        }
    }

    static constexpr int kMaps = 3;
    std::string root;
    std::vector<Bytes> originals;
    std::vector<Bytes> repairs;
};

std::string repairedLines(int i) {
    return "maps/" + mapName(i) + " is bugged\nmaps/" + mapName(i) + " is repaired\n";
}

std::string summary(int files, int bugged, int repaired) {
    return "Files: " + std::to_string(files) + ", bugged: " + std::to_string(bugged) +
           ", repaired: " + std::to_string(repaired) + ", damaged: 0, not maps: 0, could not be read: 0\n";
}

// Whether `signal` waits for the process `pid` as a whole: sent, and taken
// by none of its threads yet.
bool pendingForProcess(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("ShdPnd:")) {
            const unsigned long long pending = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((pending >> (signal - 1)) & 1) != 0;
        }
    }
    return false;
}

// Waits until the scan has taken `signal`; false when it still waits after
// `seconds`, as a signal that no thread takes does for ever.
bool waitUntilTaken(pid_t pid, int signal, double seconds) {
    for (int waited = 0; waited < seconds * 1000; ++waited) {
        if (!pendingForProcess(pid, signal)) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// The scan started in `dir` under a fault of the fault library that waits,
// running, at the gate's file until the test removes it.
struct GatedScan {
    GatedScan(const TempDir& dir, const std::vector<std::string>& args, const std::string& fault)
        : gate(dir.file("gate")), scan(args, options(dir, fault, gate)) {}

    static RunOptions options(const TempDir& dir, const std::string& fault, const std::string& gate) {
        RunOptions options = testing_support::withFault(fault);
        options.program = testing_support::scanPath();
        options.workingDirectory = dir.path();
        options.ownProcessGroup = true;
        options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
        return options;
    }

    // Sends `signal` once the scan waits at the gate, and opens the gate
    // once the scan has taken the signal.
    void signalAtGate(int signal) {
        ASSERT_TRUE(waitForFile(gate, kPatience)) << "the scan never reached the gate";
        scan.signal(signal);
        EXPECT_TRUE(waitUntilTaken(scan.pid(), signal, 10)) << "no thread of the scan took the signal";
        std::filesystem::remove(gate);
    }

    std::string gate;
    RunningTool scan;
};

std::string whyNoSignalsToTheScan() {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        return why;
    }
    if (testing_support::runsUnderWrapper()) {
        return "memcheck reports every block still held when a signal ends the process";
    }
    return "";
}

TEST(ScanInterruptions, EverySignalThatEndsARunEndsItOnceTheWriteUnderWayIsDoneAndNoOtherDoes) {
    if (const std::string why = whyNoSignalsToTheScan(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        int signal;
        bool ends;
    };
    // 32 and 33, which the C library keeps for its threads, sent by number
    // as any program may; 34 and 64 the first and last real-time signals.
    const Case cases[] = {{SIGHUP, true},  {SIGQUIT, true}, {SIGALRM, true},   {SIGUSR2, true},
                          {SIGPIPE, true}, {SIGXCPU, true}, {SIGVTALRM, true}, {32, true},
                          {33, true},      {34, true},      {64, true},        {SIGWINCH, false},
                          {SIGCHLD, false}, {SIGURG, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + ", " + strsignal(c.signal));
        const TempDir dir;
        const SmallTree tree(dir);
        // One worker, halfway through the first map's write.
        GatedScan gated(dir, {"--fix", "--jobs", "1", "maps"}, "wait-in-first-write");
        gated.signalAtGate(c.signal);
        const RunResult result = gated.scan.finish(kPatience);
        EXPECT_EQ(result.err, "");
        if (c.ends) {
            EXPECT_EQ(result.signal, c.signal);
            EXPECT_EQ(result.out, repairedLines(0) + "Stopped before the end: 2 not scanned\n" + summary(1, 1, 1));
            tree.expectRepairedUpTo(1);
        } else {
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_EQ(result.out, repairedLines(0) + repairedLines(1) + repairedLines(2) + summary(3, 3, 3));
            tree.expectRepairedUpTo(3);
        }
    }
}

TEST(ScanInterruptions, CtrlZAndTheOtherJobControlStopsWaitForTheWriteUnderWay) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (testing_support::runsUnderWrapper()) {
        GTEST_SKIP() << "memcheck does not stop a program by the job-control signal that it sends itself";
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(std::to_string(signal) + ", " + strsignal(signal));
        const TempDir dir;
        const SmallTree tree(dir);
        GatedScan gated(dir, {"--fix", "--jobs", "1", "maps"}, "wait-in-first-write");
        ASSERT_TRUE(waitForFile(gated.gate, kPatience)) << "the scan never began writing";
        gated.scan.signal(signal);
        EXPECT_TRUE(waitUntilTaken(gated.scan.pid(), signal, 10)) << "no thread of the scan took the signal";
        EXPECT_FALSE(gated.scan.waitUntilStopped(0.2)) << "the scan stopped in the middle of its write";
        std::filesystem::remove(gated.gate);
        ASSERT_TRUE(gated.scan.waitUntilStopped(kPatience)) << "the scan did not stop after its write";
        EXPECT_TRUE(tree.read(0) == tree.repairs[0]) << "the scan stopped before the map was whole";
        gated.scan.signal(SIGCONT);
        const RunResult result = gated.scan.finish(kPatience);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, repairedLines(0) + repairedLines(1) + repairedLines(2) + summary(3, 3, 3));
        tree.expectRepairedUpTo(3);
    }
}

// Maps start as the walk finds them: at one job, each on the walking
// thread before the walk goes on. A stop then starts no other map, and
// the walk goes on to count what is left.
TEST(ScanInterruptions, ASignalDuringTheWalkEndsTheRunAfterTheMapsFoundBeforeItAndCountsTheRest) {
    if (const std::string why = whyNoSignalsToTheScan(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto buggedLine = [](int i) { return "maps/" + mapName(i) + " is bugged\n"; };
    const auto jsonLine = [](int i) {
        return R"({"path":"maps/)" + mapName(i) +
               R"(","storage":"gzip","verdict":"bugged","wrong_blocks":2,"stray_blocks":1,"offset":null,)"
               R"("message":"maps/)" +
               mapName(i) + " is bugged\"}\n";
    };
    struct Case {
        const char* format;
        std::string out;
    };
    const Case cases[] = {
        {"text", buggedLine(0) + buggedLine(1) + "Stopped before the end: 1 not scanned\n" + summary(2, 2, 0)},
        {"json", jsonLine(0) + jsonLine(1) +
                     "{\"summary\":{\"format\":1,\"files\":2,\"bugged\":2,\"repaired\":0,\"damaged\":0,\"not_maps\":0,"
                     "\"unreadable\":0,\"stopped\":true,\"not_scanned\":1,\"unwritable\":0,\"still_bugged\":2}}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const TempDir dir;
        const SmallTree tree(dir);
        std::filesystem::create_directories(dir.path() + "/more");
        dir.write("more/" + mapName(3), tree.originals[0]);
        // Each PATH is tried as a folder first: the walk waits as it opens
        // the third, with two maps found and judged.
        GatedScan gated(dir,
                        {"--check", "--jobs", "1", "--format", c.format, "maps/" + mapName(0), "maps/" + mapName(1), "more"},
                        "wait-at-folder:3");
        gated.signalAtGate(SIGTERM);
        const RunResult result = gated.scan.finish(kPatience);
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        tree.expectRepairedUpTo(0);
    }
}

// The first maps' lines are out while the walk still waits to open the
// folder after them: at one job they are judged and printed on the
// walking thread as it finds them.
TEST(ScanWalk, MapsAreJudgedAndPrintedAsTheWalkFindsThem) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    const SmallTree tree(dir);
    std::filesystem::create_directories(dir.path() + "/more");
    dir.write("more/" + mapName(3), tree.originals[0]);
    GatedScan gated(dir, {"--check", "--jobs", "1", "maps/" + mapName(0), "maps/" + mapName(1), "more"},
                    "wait-at-folder:3");
    ASSERT_TRUE(waitForFile(gated.gate, kPatience)) << "the scan never reached the gate";
    const std::string found = "maps/" + mapName(0) + " is bugged\nmaps/" + mapName(1) + " is bugged\n";
    EXPECT_TRUE(gated.scan.waitForOutput(found, kPatience)) << "the maps found waited for the walk";
    std::filesystem::remove(gated.gate);
    const RunResult result = gated.scan.finish(kPatience);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, found + "more/" + mapName(3) + " is bugged\n" +
                              "Files: 3, bugged: 3, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n");
    EXPECT_EQ(result.err, "");
}

TEST(ScanInterruptions, ASignalAtThePromptEndsTheRunThereWithTheSummary) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals; a Windows program has none";
    }
    if (testing_support::runsUnderWrapper()) {
        GTEST_SKIP() << "memcheck reports every block still held when a signal ends the process";
    }
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(std::to_string(signal) + ", " + strsignal(signal));
        const TempDir dir;
        const SmallTree tree(dir);
        RunOptions options;
        options.program = testing_support::scanPath();
        options.workingDirectory = dir.path();
        options.inputPipe = true;
        RunningTool scan({"--ask", "--jobs", "1", "maps"}, options);
        const std::string prompt = "maps/" + mapName(0) + " is bugged\nDo you want fix it? <y/n/a/q>";
        ASSERT_TRUE(scan.waitForOutput(prompt, kPatience)) << "the scan never asked";
        scan.signal(signal);
        // The input stays open: the signal alone ends the wait for it.
        EXPECT_TRUE(scan.waitForOutput("Files: ", kPatience)) << "the scan still waits for an answer";
        const RunResult result = scan.finish(kPatience);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.out, prompt + "\nStopped before the end: 2 not scanned\n" + summary(1, 1, 0));
        tree.expectRepairedUpTo(0);
    }
}

// While the prompt waits, another worker may be writing: it finishes, without
// asking, a repair that was cut short. A signal at the prompt ends the run
// only once that write is done, and the map it wrote is its exact repair.
TEST(ScanInterruptions, ASignalAtThePromptWaitsForAnotherWorkersWrite) {
    if (const std::string why = whyNoSignalsToTheScan(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes original = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    const Bytes repaired = writtenByMapscripts(original);
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/maps");
    const std::string asked = dir.write("maps/" + mapName(0), original);
    // A repair killed at its first write into the map leaves it cut short.
    const std::string cut = dir.write("maps/" + mapName(1), original);
    for (int step = 1; step < 20 && mapbuild::readFile(cut.c_str()) == original; ++step) {
        dir.write("maps/" + mapName(1), original);
        std::filesystem::remove(cut + ".mapscripts-new");
        ASSERT_EQ(runTool({"f", cut}, testing_support::withFault("kill-at:" + std::to_string(step))).signal, SIGKILL);
    }
    ASSERT_NE(mapbuild::readFile(cut.c_str()), original) << "no run was killed in its write";
    const std::string gate = dir.file("gate");
    RunOptions options = testing_support::withFault("wait-in-first-write");
    options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
    options.program = testing_support::scanPath();
    options.workingDirectory = dir.path();
    options.inputPipe = true;
    RunningTool scan({"--ask", "--jobs", "2", "maps"}, options);
    const std::string prompt = "maps/" + mapName(0) + " is bugged\nDo you want fix it? <y/n/a/q>";
    ASSERT_TRUE(scan.waitForOutput(prompt, kPatience)) << "the scan never asked";
    ASSERT_TRUE(waitForFile(gate, kPatience)) << "the other worker never began its write";
    scan.signal(SIGINT);
    EXPECT_TRUE(waitUntilTaken(scan.pid(), SIGINT, 10)) << "no thread of the scan took the signal";
    std::remove(gate.c_str());
    const RunResult result = scan.finish(kPatience);
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.out, prompt + "\nStopped before the end: 1 not scanned\n" + summary(1, 1, 0));
    EXPECT_EQ(mapbuild::readFile(asked.c_str()), original);
    EXPECT_EQ(mapbuild::readFile(cut.c_str()), repaired) << "the write under way was cut short";
    EXPECT_EQ(testing_support::filesBeside(cut), std::vector<std::string>{});
}

// A signal that arrives while a map is judged, before its repair begins,
// ends the run there: the repair is not begun.
TEST(ScanInterruptions, ASignalWhileAMapIsJudgedKeepsItsRepairFromBeginning) {
    if (const std::string why = whyNoSignalsToTheScan(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes original = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const TempDir dir;
        std::filesystem::create_directories(dir.path() + "/maps");
        const std::string path = dir.write("maps/" + mapName(0), original);
        const std::string gate = dir.file("gate");
        RunOptions options = testing_support::withFault("wait-for-a-stop-at-read");
        options.environment.push_back("MAPSCRIPTS_FAULT_GATE=" + gate);
        options.program = testing_support::scanPath();
        options.workingDirectory = dir.path();
        RunningTool scan({"--fix", "--jobs", "2", "maps"}, options);
        ASSERT_TRUE(waitForFile(gate, kPatience)) << "the scan never read the map";
        scan.signal(signal);
        const RunResult result = scan.finish(kPatience);
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.out,
                  "maps/" + mapName(0) + " is bugged\nStopped before the end: 0 not scanned\n" + summary(1, 1, 0));
        EXPECT_EQ(mapbuild::readFile(path.c_str()), original);
        EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
    }
}

TEST(ScanInterruptions, AClosedOutputPipeEndsTheRunBySigpipeOnceTheWriteUnderWayIsDone) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "a closed pipe fails a Windows program's write, and sends no signal";
    }
    if (testing_support::runsUnderWrapper()) {
        GTEST_SKIP() << "the shell would run the scan outside the wrapper";
    }
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/maps");
    // More maps than the pipe's reader waits for by far.
    constexpr int kMaps = 40;
    const Bytes original = mapbuild::gzipMember(largeImage(1000), 6);
    const Bytes repaired = writtenByMapscripts(original);
    for (int i = 0; i < kMaps; ++i) {
        dir.write("maps/" + mapName(i), original);
    }
    RunOptions options;
    options.program = "/bin/sh";
    options.workingDirectory = dir.path();
    const std::string scan = std::string("'") + testing_support::scanPath() + "'";
    const RunResult result = testing_support::runTool(
        {"-c", "{ " + scan + " --fix --all --jobs 1 maps; echo $? >status; } | head -n 1"}, options);
    EXPECT_EQ(result.out, "maps/m10.map is bugged\n");
    const Bytes status = mapbuild::readFile(dir.file("status").c_str());
    EXPECT_EQ(std::string(status.begin(), status.end()), std::to_string(128 + SIGPIPE) + "\n");
    int left = 0;
    for (int i = 0; i < kMaps; ++i) {
        const Bytes after = mapbuild::readFile((dir.path() + "/maps/" + mapName(i)).c_str());
        EXPECT_TRUE(after == original || after == repaired) << mapName(i) << " is neither map";
        left += after == original ? 1 : 0;
    }
    EXPECT_GT(left, 0) << "the scan went on to the end";
}

// A user id that no account has, so that no other process counts against
// its process limit; a new one for each run.
uid_t unusedUserId() { return 200000 + std::random_device{}() % 100000; }

TEST(ScanThreads, WhereNoThreadMayStartTheMainThreadJudgesEveryMapAlone) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no process limit";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a process limit for the scan alone needs a user of its own, which only root may take";
    }
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/prlimit"}) {
        if (access(tool, X_OK) != 0) {
            GTEST_SKIP() << "no " << tool << " (util-linux) to start the scan under a process limit";
        }
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string out;
    };
    std::string json;
    for (int i = 0; i < SmallTree::kMaps; ++i) {
        json += "{\"path\":\"maps/" + mapName(i) +
                "\",\"storage\":\"gzip\",\"verdict\":\"repaired\",\"wrong_blocks\":2,\"stray_blocks\":1,"
                "\"offset\":null,\"message\":\"maps/" + mapName(i) + " is repaired\"}\n";
    }
    const std::string prompt = " is bugged\nDo you want fix it? <y/n/a/q>\n";
    const std::vector<Case> cases = {
        {"repairs in JSON", {"--fix", "--format=json", "--jobs", "4", "maps"}, "",
         json + "{\"summary\":{\"format\":1,\"files\":3,\"bugged\":3,\"repaired\":3,\"damaged\":0,\"not_maps\":0,"
                "\"unreadable\":0,\"stopped\":false,\"not_scanned\":0,\"unwritable\":0,\"still_bugged\":0}}\n"},
        {"asks", {"--ask", "--jobs", "4", "maps"}, "y\nn\ny\n",
         "maps/m10.map" + prompt + "maps/m10.map is repaired\nmaps/m11.map" + prompt +
             "maps/m11.map is left as it was\nmaps/m12.map" + prompt + "maps/m12.map is repaired\n" +
             summary(3, 3, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const SmallTree tree(dir);
        ASSERT_EQ(chmod((dir.path() + "/maps").c_str(), 0777), 0);
        for (int i = 0; i < SmallTree::kMaps; ++i) {
            ASSERT_EQ(chmod((dir.path() + "/maps/" + mapName(i)).c_str(), 0666), 0);
        }
        const std::string scan = dir.write("mapscripts-scan", mapbuild::readFile(testing_support::scanPath()));
        ASSERT_EQ(chmod(scan.c_str(), 0755), 0);
        const std::string id = std::to_string(unusedUserId());
        RunOptions options;
        options.program = "/usr/bin/setpriv";
        options.workingDirectory = dir.path();
        options.input = c.input;
        // The sanitizers' leak check needs a thread of its own at the end.
        // LSAN_OPTIONS is read after ASAN_OPTIONS, which the sanitizers'
        // tests set already.
        options.environment = {"LSAN_OPTIONS=detect_leaks=0"};
        std::vector<std::string> args = {"--reuid=" + id, "--regid=" + id, "--clear-groups",
                                         "/usr/bin/prlimit", "--nproc=1", scan};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = testing_support::runTool(args, options);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

}  // namespace

namespace {

// The least address-space limit, to `step`, under which `succeeds` holds.
template <typename Succeeds>
long long leastLimit(long long fails, long long fits, long long step, Succeeds succeeds) {
    while (fits - fails > step) {
        const long long middle = (fits + fails) / 2;
        (succeeds(middle) ? fits : fails) = middle;
    }
    return fits;
}

TEST(ScanMemory, EveryMapThatMapscriptsRepairsUnderALimitIsRepairedByTheScanUnderIt) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes original = mapbuild::gzipMember(largeImage(8 << 20), 1);
    const Bytes repaired = writtenByMapscripts(original);
    const long long least = leastLimit(16LL << 20, 1LL << 30, 256LL << 10, [&](long long limit) {
        const TempDir dir;
        RunOptions options;
        options.addressSpaceLimit = limit;
        return testing_support::runTool({"f", dir.write("copy.map", original)}, options).exitStatus == 0;
    });

    // Four workers on four such maps: each that runs short beside the
    // others waits and is tried alone, which must then succeed. The scan
    // needs no more than the tool but for its threads' stacks, 512 KiB
    // each for the four workers and the watcher, and the limit's margin.
    constexpr int kMaps = 4;
    const long long limit = least + 5 * (512LL << 10) + (1LL << 20);
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/maps");
    std::string expected;
    for (int i = 0; i < kMaps; ++i) {
        dir.write("maps/" + mapName(i), original);
        expected += "maps/" + mapName(i) + " is bugged\nmaps/" + mapName(i) + " is repaired\n";
    }
    RunOptions options;
    options.program = testing_support::scanPath();
    options.workingDirectory = dir.path();
    options.addressSpaceLimit = limit;
    const RunResult result = testing_support::runTool({"--fix", "--jobs", "4", "maps"}, options);
    EXPECT_EQ(result.out, expected + "Files: 4, bugged: 4, repaired: 4, damaged: 0, not maps: 0, could not be read: 0\n");
    EXPECT_EQ(result.exitStatus, 0);
    for (int i = 0; i < kMaps; ++i) {
        EXPECT_TRUE(mapbuild::readFile((dir.path() + "/maps/" + mapName(i)).c_str()) == repaired) << mapName(i);
    }
    std::printf("mapscripts f repairs the %zu-byte map in %lld KiB; the scan's four workers repaired four in %lld KiB\n",
                original.size(), least >> 10, limit >> 10);
}

}  // namespace

namespace {

TEST(ScanMemory, UnderALimitTooLowForAMapEveryLineIsJson) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const TempDir dir;
    std::filesystem::create_directories(dir.path() + "/maps");
    dir.write("maps/" + mapName(0), mapbuild::gzipMember(largeImage(1000), 6));
    dir.write("maps/" + mapName(1), mapbuild::gzipMember(largeImage(16 << 20), 1));
    RunOptions options;
    options.program = testing_support::scanPath();
    options.workingDirectory = dir.path();
    // Room for the scan and a small map, not even for the file of a map
    // of 16 MB of noise.
    options.addressSpaceLimit = 16LL << 20;
    const RunResult result = testing_support::runTool({"--check", "--format=json", "--jobs", "4", "maps"}, options);
    EXPECT_EQ(result.out,
              "{\"path\":\"maps/m10.map\",\"storage\":\"gzip\",\"verdict\":\"bugged\",\"wrong_blocks\":2,"
              "\"stray_blocks\":1,\"offset\":null,\"message\":\"maps/m10.map is bugged\"}\n"
              "{\"path\":\"maps/m11.map\",\"storage\":null,\"verdict\":\"out of memory\",\"wrong_blocks\":0,"
              "\"stray_blocks\":0,\"offset\":null,\"message\":\"Not enough memory for maps/m11.map\"}\n"
              "{\"summary\":{\"format\":1,\"files\":2,\"bugged\":1,\"repaired\":0,\"damaged\":0,\"not_maps\":0,"
              "\"unreadable\":1,\"stopped\":false,\"not_scanned\":0,\"unwritable\":0,\"still_bugged\":1}}\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 6);
}

}  // namespace
