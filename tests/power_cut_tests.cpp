// Every state a power cut may leave of a repair, in the manner of the
// crash-consistency studies: the repair's writes, cuts, flushes, creations
// and removals are recorded through the fault library, and from them each
// state the device may hold at each point is built. What a flush put on the
// device stays; what came after it may reach the device or not, sector by
// sector: each 512-byte sector of the map new or old, its length old or
// new, a shrinking cut's zeros to the next 4 KiB or the old bytes, a
// growing write's bytes beyond the old end new or zeros; the file beside
// the map whole, begun or missing, its name there or not until its folder
// is flushed. One more run must leave the exact repair and nothing beside
// the map, and a check before it must write nothing and say what it finds.
// A tool that overwrote the map before the file beside it and its name were
// on the device would fail here: its states include a touched map with
// nothing beside it. No device is needed, and the states are built in the
// test's temporary folder, on the map's own file, whose identity the record
// holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "map_builder.h"
#include "repair_files.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using testing_support::filesBeside;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

constexpr std::size_t kSector = 512;
constexpr std::size_t kBlock = 4096;

struct Call {
    std::string call;
    std::string what;
    long long a = 0;
    long long b = 0;
    Bytes data;
};

std::vector<Call> readLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Call> calls;
    std::string line;
    while (std::getline(in, line)) {
        Call call;
        std::istringstream fields(line);
        fields >> call.call >> call.what >> call.a >> call.b;
        if (call.call == "write") {
            call.data.resize(static_cast<std::size_t>(call.b));
            in.read(reinterpret_cast<char*>(call.data.data()), call.b);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// A file's bytes as the calls left them in memory.
void apply(Bytes& file, const Call& call) {
    if (call.call == "write") {
        const std::size_t end = static_cast<std::size_t>(call.a) + call.data.size();
        file.resize(std::max(file.size(), end), 0);
        std::copy(call.data.begin(), call.data.end(), file.begin() + call.a);
    } else if (call.call == "cut") {
        file.resize(static_cast<std::size_t>(call.a), 0);
    }
}

// Which sectors of the range reach the device: by pattern number.
bool sectorReached(int pattern, std::size_t sector, std::size_t sectors) {
    switch (pattern) {
        case 0: return false;
        case 1: return true;
        case 2: return sector % 2 == 0;
        case 3: return sector % 2 == 1;
        case 4: return sector < sectors / 2;
        case 5: return sector >= sectors / 2;
        default: break;
    }
    // Seeded by the pattern, the same in every run.
    std::uint32_t state =
        static_cast<std::uint32_t>(pattern) * 2654435761u + static_cast<std::uint32_t>(sector) * 40503u;
    state ^= state >> 13;
    state *= 0x5bd1e995u;
    return ((state >> 15) & 1) != 0;
}
constexpr int kPatterns = 10;

// The states of the map at one point: `durable` as its last flush left it,
// `current` as the calls since left it in memory.
std::set<Bytes> mapStates(const Bytes& durable, const Bytes& current) {
    std::set<Bytes> states;
    const std::size_t oldLength = durable.size();
    const std::size_t newLength = current.size();
    const std::size_t span = std::max(oldLength, newLength);
    // In memory after a shrinking cut: zeros to the block's end, then
    // nothing; what lies there on the device is the old bytes or those.
    Bytes reached(span, 0);
    Bytes kept(span, 0);
    for (std::size_t at = 0; at < span; ++at) {
        kept[at] = at < oldLength ? durable[at] : 0;
        if (at < newLength) {
            reached[at] = current[at];
        } else {
            const std::size_t zerosEnd = (newLength + kBlock - 1) / kBlock * kBlock;
            reached[at] = at < zerosEnd ? 0 : kept[at];
        }
    }
    const std::size_t sectors = (span + kSector - 1) / kSector;
    for (int pattern = 0; pattern < kPatterns; ++pattern) {
        Bytes state(span);
        for (std::size_t sector = 0; sector < sectors; ++sector) {
            const Bytes& from = sectorReached(pattern, sector, sectors) ? reached : kept;
            const std::size_t end = std::min(span, (sector + 1) * kSector);
            const auto start = static_cast<std::ptrdiff_t>(sector * kSector);
            std::copy(from.begin() + start, from.begin() + static_cast<std::ptrdiff_t>(end), state.begin() + start);
        }
        for (const std::size_t length : {oldLength, newLength}) {
            states.insert(Bytes(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
    return states;
}

// The states of the file beside the map at one point: nothing when its
// name may not be on the device.
std::vector<std::optional<Bytes>> besideStates(const std::vector<Call>& calls, std::size_t point) {
    bool exists = false;
    bool nameOnDevice = false;
    bool flushed = false;
    Bytes durable;
    Bytes current;
    for (std::size_t i = 0; i < point; ++i) {
        const Call& call = calls[i];
        if (call.what == "beside" && call.call == "create") {
            exists = true, nameOnDevice = false, flushed = false, durable.clear(), current.clear();
        } else if (call.what == "beside" && call.call == "remove") {
            exists = false, nameOnDevice = false;
        } else if (call.what == "beside" && call.call == "flush") {
            durable = current, flushed = true;
        } else if (call.what == "folder" && call.call == "flush") {
            nameOnDevice = true;
        } else if (call.what == "beside") {
            apply(current, call);
        }
    }
    std::vector<std::optional<Bytes>> states;
    // A removal that no folder flush followed may be undone, and a
    // creation too.
    const bool mayBeThere = exists || (!nameOnDevice && flushed);
    if (!exists || !nameOnDevice) {
        states.emplace_back(std::nullopt);
    }
    if (!mayBeThere && !exists) {
        return states;
    }
    states.emplace_back(durable);
    if (exists && current != durable) {
        states.emplace_back(current);
        // Begun: its first sectors alone.
        for (std::size_t length = kBlock; length < current.size(); length += 4 * kBlock) {
            states.emplace_back(Bytes(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
    return states;
}

// Puts `bytes` in the file in place, keeping its identity.
void putInPlace(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size())), 0);
    ::close(fd);
}

struct Case {
    const char* name;
    Bytes original;
    std::vector<std::string> fix;
    std::vector<std::string> check;
    bool scan;
};

void expectEveryPowerCutEndsInTheRepair(const Case& c) {
    RunOptions plain;
    if (c.scan) {
        plain.program = testing_support::scanPath();
    }
    const auto run = [&](const std::vector<std::string>& mode, const std::string& path, RunOptions options) {
        if (c.scan) {
            options.program = testing_support::scanPath();
        }
        std::vector<std::string> args = mode;
        args.push_back(path);
        return runTool(args, options);
    };
    const TempDir dir;
    const std::string path = dir.write("m.map", c.original);
    const std::string beside = path + ".mapscripts-new";
    const std::string log = dir.file("calls.log");
    RunOptions recording = testing_support::withFault("record");
    recording.environment.push_back("MAPSCRIPTS_FAULT_LOG=" + log);
    ASSERT_EQ(run(c.fix, path, recording).exitStatus, 0);
    const Bytes repaired = mapbuild::readFile(path.c_str());
    ASSERT_NE(repaired, c.original);
    const std::vector<Call> calls = readLog(log);
    std::remove(log.c_str());
    ASSERT_TRUE(std::none_of(calls.begin(), calls.end(), [](const Call& call) { return call.call == "rename"; }));

    std::size_t states = 0;
    std::size_t cutWrites = 0;
    for (std::size_t point = 0; point <= calls.size(); ++point) {
        Bytes durable = c.original;
        Bytes current = c.original;
        for (std::size_t i = 0; i < point; ++i) {
            if (calls[i].what != "map") {
                continue;
            }
            apply(current, calls[i]);
            if (calls[i].call == "flush") {
                durable = current;
            }
        }
        for (const Bytes& map : mapStates(durable, current)) {
            for (const std::optional<Bytes>& besideFile : besideStates(calls, point)) {
                SCOPED_TRACE(std::string(c.name) + ", after call " + std::to_string(point) + " of " +
                             std::to_string(calls.size()) + ", map of " + std::to_string(map.size()) + " bytes, " +
                             (besideFile ? "file beside of " + std::to_string(besideFile->size()) + " bytes"
                                         : std::string("nothing beside")));
                putInPlace(path, map);
                std::remove(beside.c_str());
                if (besideFile) {
                    dir.write("m.map.mapscripts-new", *besideFile);
                }
                ++states;
                // A check writes and removes nothing, whatever the state.
                const RunResult check = run(c.check, path, {});
                if (map != c.original && map != repaired) {
                    ++cutWrites;
                    EXPECT_EQ(check.exitStatus, 4) << check.out;
                    EXPECT_NE(check.out.find(path +
                                             " is in the middle of a repair that was cut short: mapscripts f "
                                             "finishes it\n"),
                              std::string::npos)
                        << check.out;
                }
                EXPECT_EQ(mapbuild::readFile(path.c_str()), map);
                EXPECT_EQ(filesBeside(path), besideFile ? std::vector<std::string>{"m.map.mapscripts-new"}
                                                        : std::vector<std::string>{});
                if (besideFile) {
                    EXPECT_EQ(mapbuild::readFile(beside.c_str()), *besideFile);
                }
                const RunResult next = run(c.fix, path, {});
                EXPECT_EQ(next.exitStatus, 0) << next.out;
                EXPECT_EQ(next.err, "");
                EXPECT_EQ(mapbuild::readFile(path.c_str()), repaired);
                EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
                if (testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("%s: %zu calls, %zu states, %zu of them cut writes\n", c.name, calls.size(), states, cutWrites);
    EXPECT_GT(cutWrites, 0u);
}

class PowerCut : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(PowerCut, EveryStateOfAShrinkingRepairEndsInTheRepair) {
    expectEveryPowerCutEndsInTheRepair({"a shrinking repair",
                                        mapbuild::gzipMember(testing_support::workedExampleMaps().bugged),
                                        {"f"},
                                        {"c"},
                                        false});
}

TEST_F(PowerCut, EveryStateOfAGrowingRepairEndsInTheRepair) {
    expectEveryPowerCutEndsInTheRepair({"a growing repair", testing_support::growingRepair().original, {"f"}, {"c"}, false});
}

TEST_F(PowerCut, EveryStateOfAnUncompressedRepairThroughTheScanEndsInTheRepair) {
    expectEveryPowerCutEndsInTheRepair(
        {"an uncompressed map through the scan", testing_support::workedExampleMaps().bugged, {"--fix"}, {"--check"}, true});
}

}  // namespace
