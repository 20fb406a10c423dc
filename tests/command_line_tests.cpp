// The built executable on map files in a temporary folder: its exact
// standard output, its exit status, an empty standard error, and the map
// file's bytes afterwards. This file covers everything that only reads.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"
#include "worked_example.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunningTool;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// `text` with every %s replaced by `path`, the way the tool fills its messages.
std::string filled(std::string text, const std::string& path) {
    // The search resumes behind the inserted path, so a path that itself holds "%s" is not
    // expanded again. With the path "a%sb", the first hit at 0 moves `at` to 4, past the "%s" just
    // put in.
    for (std::size_t at = 0; (at = text.find("%s", at)) != std::string::npos; at += path.size()) {
        text.replace(at, 2, path);
    }
    return text;
}

// The five numbers are the script counts of sequences 0 to 4, which the "not bugged, info" case
// expects to see printed. Repeated calls have to give an image of the same size, because the
// trailer cases compute their wrong sizes from a fresh call.
Bytes cleanMap() {
    MapBuilder map;
    mapbuild::sections::clean(map, {0, 3, 0, 17, 2});
    return map.noise(100, 1).image();
}

Bytes buggedMap() {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    return map.noise(100, 2).image();
}

// Overwrites the last four bytes, where gzip keeps the uncompressed size, low byte first:
// 0xFFFFFFF0 becomes F0 FF FF FF. The CRC-32 in front of them stays right, so the size is the only
// thing wrong. `file` must hold at least four bytes.
Bytes withLittleEndianTail(Bytes file, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) {
        file[file.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return file;
}

// `a` is taken by value, so concat(clean, clean) inserts from a separate object and never from the
// vector that is growing.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cuts a longer image down, so `size` has to lie below the length of the filled one. The version
// at the front survives the cut, which is why 51 and 52 bytes count as damaged and not as another
// kind of file.
Bytes imageOfSize(std::size_t size) {
    MapBuilder map;
    map.fill(1000, 0);
    return map.truncate(static_cast<std::int64_t>(size)).image();
}

// One run of the tool and what must come of it. Within this table 0 stands for not bugged or
// declined, 1 for bugged or input that ended at the prompt, 3 for a file of the wrong kind and 4
// for a damaged one.
struct ReadCase {
    // Also the source of the test's name, so it must stay unique after each character but letters
    // and digits has become an underscore.
    const char* name;
    Bytes file;
    // Words before the map path; the map path is always the last argument.
    std::vector<std::string> leading;
    // Holds %s wherever the path is expected; the path is known only once the temporary folder
    // exists.
    std::string out;
    int status;
    std::string input = "";
};

std::vector<ReadCase> readCases() {
    const Bytes clean = mapbuild::gzipMember(cleanMap());
    const Bytes bugged = mapbuild::gzipMember(buggedMap());
    // No newline follows the question. A declined run ends right there, while a run whose input
    // ends prints one newline more, hence `prompt + "\n"` in those cases.
    const std::string prompt = "%s is bugged\nDo you want fix it? <y/n>";

    Bytes withName = mapbuild::gzipMember(cleanMap());
    withName[3] = 0x08;  // FNAME, followed by a zero-terminated name
    // The name goes right behind the ten fixed header bytes, so the file is still valid gzip and
    // is refused for its header alone.
    withName.insert(withName.begin() + 10, {'a', '.', 'm', 'a', 'p', 0});
    Bytes withTime = clean;
    // Bytes 4 to 7 hold the modification time; one non-zero byte is enough to differ from the
    // header the tool accepts.
    withTime[4] = 0x5E;
    Bytes otherOs = clean;
    otherOs[9] = 0x0B;
    Bytes bestLevel = mapbuild::gzipMember(cleanMap(), 9);
    bestLevel[8] = 0x02;  // what gzip -9 stores in XFL

    Bytes badCrc = clean;
    // The trailer is eight bytes, the CRC-32 and then the size, so this hits the first CRC byte
    // and leaves the claimed size right.
    badCrc[badCrc.size() - 8] ^= 0xFF;
    Bytes corrupt = clean;
    // Offsets 12 and 13 lie behind the ten header bytes, in the deflate data, so the header still
    // passes and only decompression can fail.
    corrupt[12] ^= 0xFF;
    corrupt[13] ^= 0x55;

    MapBuilder negativeStart({.version = 20, .varCount1 = -100});
    // 1073741824 is 2^30. At four bytes for each variable that makes 2^32, which 32-bit arithmetic
    // would wrap to 0 and so take for a valid start.
    MapBuilder farStart({.version = 20, .varCount1 = 1073741824, .withAreas = false});
    MapBuilder cutInSequence0;
    mapbuild::sections::workedExample(cutInSequence0);
    // The cut falls behind the first block of sequence 0, whose 17 scripts need a second one. Info
    // reports while it reads, so the count and the first block are printed before the damage; fix
    // prints the damage alone.
    cutInSequence0.truncate(cutInSequence0.start() + 1500);
    MapBuilder hugeCount;
    // Sequence 0 is empty and sequence 1 claims the largest signed 32-bit count with a single
    // block behind it. Rounding up to blocks of 16 by adding 15 would overflow in 32 bits.
    hugeCount.count(0).count(2147483647).block(16, 0);

    // Blocks take up to 16 scripts: the count of 17 prints one block of 16 and one of 1, and a
    // count of 0 prints no block line. A mode is told by a lower-case first letter, so "cheque"
    // checks while "C", "-c" and "" lead to the prompt. An image of 3 bytes cannot hold the
    // four-byte version and is therefore no map, not a damaged one.
    return {
        {"not bugged, interactive", clean, {}, "%s is not bugged\n", 0},
        {"not bugged, check", clean, {"c"}, "%s is not bugged\n", 0},
        {"not bugged, fix", clean, {"f"}, "%s is not bugged\n", 0},
        {"not bugged, info", clean, {"i"},
         "Number of script's descriptors in 0'th sequence = 0\n"
         "Number of script's descriptors in 1'th sequence = 3\n"
         "In 0'th block, 3 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 0.\n"
         "Number of script's descriptors in 2'th sequence = 0\n"
         "Number of script's descriptors in 3'th sequence = 17\n"
         "In 0'th block, 16 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 0.\n"
         "In 1'th block, 1 scripts were used.\n"
         "In 1'th block, 4 unknown bytes = 0.\n"
         "Number of script's descriptors in 4'th sequence = 2\n"
         "In 0'th block, 2 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 0.\n"
         "%s is not bugged\n",
         0},
        {"bugged, check", bugged, {"c"}, "%s is bugged\n", 1},
        {"bugged, any word beginning with c", bugged, {"cheque"}, "%s is bugged\n", 1},
        {"bugged, info", bugged, {"i"}, std::string(kWorkedExampleReport) + "%s is bugged\n", 1},
        {"bugged, info with an extra path that is never opened", bugged, {"i", "/nonexistent/first.map"},
         std::string(kWorkedExampleReport) + "%s is bugged\n", 1},
        {"bugged, declined with n", bugged, {}, prompt, 0, "n\n"},
        {"bugged, upper-case C is interactive", bugged, {"C"}, prompt, 0, "N"},
        {"bugged, upper-case F is interactive", bugged, {"F"}, prompt, 0, "n"},
        {"bugged, upper-case I is interactive", bugged, {"I"}, prompt, 0, "n"},
        {"bugged, dash c is interactive", bugged, {"-c"}, prompt, 0, "n"},
        {"bugged, slash c is interactive", bugged, {"/c"}, prompt, 0, "n"},
        {"bugged, an empty mode is interactive", bugged, {""}, prompt, 0, "n"},
        {"bugged, input ends at the prompt", bugged, {}, prompt + "\n", 1, ""},
        {"bugged, input ends after other characters", bugged, {}, prompt + "\n", 1, "5 \n\t\r\n"},
        {"not gzip at all", buggedMap(), {"c"}, "%s is not gzip archive\n", 3},
        {"empty file", {}, {"c"}, "%s is not gzip archive\n", 3},
        {"nine bytes of the header", Bytes(clean.begin(), clean.begin() + 9), {"c"}, "%s is not gzip archive\n", 3},
        {"gzip with a file name", withName, {"c"}, "%s is not gzip archive\n", 3},
        {"gzip with a time", withTime, {"c"}, "%s is not gzip archive\n", 3},
        {"gzip from another OS", otherOs, {"c"}, "%s is not gzip archive\n", 3},
        {"gzip with extra flags", bestLevel, {"c"}, "%s is not gzip archive\n", 3},
        {"version 19", mapbuild::gzipMember(MapBuilder({.version = 19}).count(0).image()), {"c"},
         "%s is not Fallout2 map\n", 3},
        {"version 20 stored little-endian", mapbuild::gzipMember(MapBuilder({.version = 0x14000000}).image()), {"i"},
         "%s is not Fallout2 map\n", 3},
        {"an image of 3 bytes", mapbuild::gzipMember(Bytes{0, 0, 0}), {"c"}, "%s is not Fallout2 map\n", 3},
        {"an empty image", mapbuild::gzipMember(Bytes{}), {"c"}, "%s is not Fallout2 map\n", 3},
        {"version 20 in 51 bytes", mapbuild::gzipMember(imageOfSize(51)), {"c"}, "%s is damaged\n", 4},
        {"version 20 in 52 bytes", mapbuild::gzipMember(imageOfSize(52)), {"i"}, "%s is damaged\n", 4},
        {"a truncated stream", Bytes(clean.begin(), clean.end() - 30), {"c"}, "%s is damaged\n", 4},
        {"a stream cut inside its trailer", Bytes(clean.begin(), clean.end() - 6), {"c"}, "%s is damaged\n", 4},
        {"a wrong CRC-32", badCrc, {"c"}, "%s is damaged\n", 4},
        {"corrupt deflate data", corrupt, {"c"}, "%s is damaged\n", 4},
        {"a trailer claiming one byte more", withLittleEndianTail(clean, static_cast<std::uint32_t>(cleanMap().size() + 1)),
         {"c"}, "%s is damaged\n", 4},
        {"a trailer claiming one byte less", withLittleEndianTail(clean, static_cast<std::uint32_t>(cleanMap().size() - 1)),
         {"f"}, "%s is damaged\n", 4},
        {"a trailer claiming 4 GiB", withLittleEndianTail(clean, 0xFFFFFFFF), {"f"}, "%s is damaged\n", 4},
        {"a second gzip member", concat(clean, clean), {"f"}, "%s is damaged\n", 4},
        {"bytes appended after the member", concat(clean, {1, 2, 3, 4, 5, 6, 7, 8}), {"c"}, "%s is damaged\n", 4},
        {"a negative start offset", mapbuild::gzipMember(negativeStart.count(0).image()), {"i"}, "%s is damaged\n", 4},
        {"a start offset beyond 4 GiB", mapbuild::gzipMember(farStart.image()), {"f"}, "%s is damaged\n", 4},
        {"a section cut in sequence 0, info", mapbuild::gzipMember(cutInSequence0.image()), {"i"},
         "Number of script's descriptors in 0'th sequence = 17\n"
         "In 0'th block, 15 scripts were used.\n"
         "In 0'th block, 4 unknown bytes = 5.\n"
         "%s is damaged\n",
         4},
        {"a section cut in sequence 0, fix", mapbuild::gzipMember(cutInSequence0.image()), {"f"}, "%s is damaged\n", 4},
        {"a count of 2147483647", mapbuild::gzipMember(hugeCount.image()), {}, "%s is damaged\n", 4},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in ReadCase's namespace.
// Without it a failure would dump the object's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyRuns : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOnlyRuns, PrintExactlyAndLeaveTheFileAsItWas) {
    const ReadCase& c = GetParam();
    const TempDir dir;
    const std::string path = dir.write("test.map", c.file);
    std::vector<std::string> args = c.leading;
    // With no leading words the path is the only argument, which is what makes a run interactive.
    args.push_back(path);
    RunOptions options;
    options.input = c.input;
    const RunResult result = runTool(args, options);
    EXPECT_EQ(result.out, filled(c.out, path));
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.err, "");
    // Matters most for the fix runs and the declined prompts, where a write would be closest at
    // hand.
    EXPECT_EQ(mapbuild::readFile(path.c_str()), c.file);
}

// The table is built while tests are being registered, before any of them runs, so readCases()
// cannot rely on a fixture or skip.
INSTANTIATE_TEST_SUITE_P(Messages, ReadOnlyRuns, testing::ValuesIn(readCases()),
                         [](const testing::TestParamInfo<ReadCase>& param) {
                             std::string name;
                             for (const char* at = param.param.name; *at != '\0'; ++at) {
                                 // GoogleTest takes only letters, digits and underscores here:
                                 // "not bugged, check" becomes "not_bugged__check". The cast is
                                 // needed because isalnum is undefined for negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             }
                             return name;
                         });

TEST(CommandLine, PrintsTheUsageLineWithoutArguments) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine sets a Windows program's own name: the argument vector cannot be given raw";
    }
    RunOptions raw;
    // The vector now starts with the program's own name, where other runs give only the words
    // behind it.
    raw.rawArgv = true;
    struct Case {
        std::vector<std::string> argv;
        std::string out;
    };
    // The second name shows that the program's name is not used as a format, so `out` is compared
    // as it stands and not passed through filled(). An empty name falls back to "mapscripts".
    const Case cases[] = {
        {{"/usr/bin/mapscripts"}, "Usage:\n/usr/bin/mapscripts mapfile\n"},
        {{"100%s %d"}, "Usage:\n100%s %d mapfile\n"},
        {{""}, "Usage:\nmapscripts mapfile\n"},
        // Linux hands an empty vector over as one empty name.
        {{}, "Usage:\nmapscripts mapfile\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const RunResult result = runTool(c.argv, raw);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
    }
}

TEST(CommandLine, CannotOpenWhatIsNoReadableFile) {
    const TempDir dir;
    // A FIFO without a writer: waiting for one would block the tool forever.
    const std::string fifo = dir.file("fifo.map");
    // Asserted, because without the FIFO its path would merely be a second missing file and the
    // test would still pass.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Besides missing paths these are a folder, a name of 304 bytes where Linux file systems
    // commonly allow 255, a FIFO and a character device. All must give the same message and
    // status.
    for (const std::string& path : {dir.file("missing.map"), dir.path(), dir.file("no/such/dir.map"),
                                    dir.file(std::string(300, 'y') + ".map"), fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        RunningTool tool({"c", path}, {});
        const RunResult result = tool.finish(10);
        EXPECT_EQ(result.out, "Can not open file: " + path + "\n");
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.err, "");
        // The bound on time catches an open or read that waits; a wrapper's slow start gets more
        // room.
        EXPECT_LT(result.seconds, testing_support::runsUnderWrapper() ? 10.0 : 1.0);
    }
}

// A mode letter counts only with a path behind it. The map is therefore named "f" and the tool is
// started in its folder, so that the lone word is a valid relative path.
TEST(CommandLine, ALoneFIsAPath) {
    const TempDir dir;
    dir.write("f", mapbuild::gzipMember(buggedMap()));
    RunOptions options;
    options.input = "n";
    options.workingDirectory = dir.path();
    const RunResult result = runTool({"f"}, options);
    EXPECT_EQ(result.out, "f is bugged\nDo you want fix it? <y/n>");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
}

TEST(CommandLine, PrintsPathsLiterally) {
    const TempDir dir;
    // The expected line is joined by hand, since filled() would replace the %s inside the first
    // name. The others try spaces, two-byte UTF-8 characters and a name of 204 bytes.
    for (const std::string& name : {std::string("100%s %d %n.map"), std::string("with spaces.map"),
                                    std::string("\xc3\xa9\xc3\xa0\xc3\xbc-\xd0\xbc\xd0\xb0\xd0\xbf.map"),
                                    std::string(200, 'x') + ".map"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.write(name, mapbuild::gzipMember(buggedMap()));
        const RunResult result = runTool({"c", path});
        EXPECT_EQ(result.out, path + " is bugged\n");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "");
    }
}

// Loading reads the header before the rest: a file that is no map is
// refused on its first bytes, however large it is. 40 GiB of holes cost
// the disk nothing and would take minutes and all memory to read whole.
TEST(CommandLine, RefusesAHugeFileThatIsNoMapAtOnce) {
    const TempDir dir;
    const std::string path = dir.write("huge.map", buggedMap());
    // The shift is done in long long, as 40 << 30 does not fit an int.
    const off_t size = 40LL << 30;
    // Extends the file written above with a hole; its first bytes remain the uncompressed map,
    // which is no gzip header.
    ASSERT_EQ(truncate(path.c_str(), size), 0) << "no sparse files here";
    const RunResult result = runTool({"c", path});
    EXPECT_EQ(result.out, path + " is not gzip archive\n");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.err, "");
    EXPECT_LT(result.seconds, testing_support::runsUnderWrapper() ? 10.0 : 1.0);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the size is compared, because reading the file back would mean going through all 40
    // GiB.
    EXPECT_EQ(status.st_size, size);
}

// A trailer that claims gigabytes, under a limit of 1 GiB: a file long
// enough to yield them cannot be held, while a short one is cut or
// corrupt whatever memory there would be.
TEST(CommandLine, SaysOutOfMemoryOnlyWhenTheFileCouldYieldWhatItClaims) {
    if (const std::string why = testing_support::whyNoAddressSpaceLimit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    MapBuilder large;
    mapbuild::sections::clean(large, {0, 3, 0, 17, 2});
    // Noise hardly compresses, so the gzip file stays near 4194304 bytes. At deflate's limit of
    // about 1032 bytes for each byte it could yield 4328521728, just above the 4294967280 claimed
    // below; much less noise would turn the expected answer into "damaged".
    large.noise(4 << 20, 5);
    struct Case {
        const char* name;
        Bytes file;
        const char* out;
        int status;
    };
    // Both files make the same false claim and differ only in length. A few kB could yield no more
    // than some megabytes, so the second is damaged without any memory being asked for.
    const Case cases[] = {
        {"a file of 4 MiB", withLittleEndianTail(mapbuild::gzipMember(large.image()), 0xFFFFFFF0),
         "Not enough memory for %s\n", 6},
        {"a file of a few kB", withLittleEndianTail(mapbuild::gzipMember(cleanMap()), 0xFFFFFFF0), "%s is damaged\n",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("huge.map", c.file);
        RunOptions options;
        // Far below the claimed size, so the large file's image cannot be allocated on any
        // machine, however much memory it has.
        options.addressSpaceLimit = 1LL << 30;
        const RunResult result = runTool({"c", path}, options);
        EXPECT_EQ(result.out, filled(c.out, path));
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), c.file);
    }
}

}  // namespace
