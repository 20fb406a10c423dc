// Repairs by the built executable: Fix mode, the prompt's answers, the file
// it writes, and what happens when writing fails.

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
#include "run_tool.h"

namespace {

using mapbuild::Block;
using mapbuild::Bytes;
using mapbuild::MapPair;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunningTool;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// One tile plane and some variables in front, objects behind: the
// worked-example section with wrong trailers and an unused block, and the
// same map as a repair must leave it.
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
    // The same file afterwards: its inode, its permissions and its links.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string link = dir.file("linked.map");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    const RunResult fixed = runTool({"f", path});
    EXPECT_EQ(fixed.out, "");
    EXPECT_EQ(fixed.exitStatus, 0);
    EXPECT_EQ(fixed.err, "");
    expectMapFile(path, maps.repaired);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(mapbuild::readFile(link.c_str()), mapbuild::readFile(path.c_str()));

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

// c finds the map bugged, f repairs it silently, and c then finds it not
// bugged.
void expectCheckedRepairedAndCheckedAgain(const std::string& path) {
    const RunResult before = runTool({"c", path});
    EXPECT_EQ(before.out, path + " is bugged\n");
    EXPECT_EQ(before.exitStatus, 1);
    const RunResult fixed = runTool({"f", path});
    EXPECT_EQ(fixed.out, "");
    EXPECT_EQ(fixed.exitStatus, 0);
    const RunResult after = runTool({"c", path});
    EXPECT_EQ(after.out, path + " is not bugged\n");
    EXPECT_EQ(after.exitStatus, 0);
    EXPECT_EQ(after.err, "");
}

// Modders name maps and folders in their own scripts. The output is
// compared byte for byte, so a name must come out as the same UTF-8.
TEST(Names, AMapNamedInAnyScriptIsCheckedRepairedAndCheckedAgain) {
    const MapPair maps = workedExampleMaps();
    const Bytes file = mapbuild::gzipMember(maps.bugged);
    for (const std::string name : {"карта", "地図", "🗺", "café"}) {
        for (const bool inFolder : {false, true}) {
            SCOPED_TRACE(name + (inFolder ? " as the folder" : " as the file"));
            const TempDir dir;
            if (inFolder) {
                ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0);
            }
            const std::string path = dir.write(inFolder ? name + "/map.map" : name + ".map", file);
            expectCheckedRepairedAndCheckedAgain(path);
            expectMapFile(path, maps.repaired);
        }
    }
}

// Deep mod folders reach past Windows' 260 characters; the Windows build
// then opens the \\?\ form of the full path, and says the path as typed.
// Relative, with . and .. in it, it is made whole first.
TEST(Names, AMapBelowAPathOfOver260CharactersIsCheckedAndRepaired) {
    const MapPair maps = workedExampleMaps();
    const TempDir dir;
    std::string folder = dir.path();
    std::string relative = ".";
    for (const char letter : {'a', 'b', 'c'}) {
        const std::string name(90, letter);
        folder += "/" + name;
        relative += "/" + name + "/../" + name + "/.";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = folder + "/deep.map";
    ASSERT_GT(path.size(), 300u);
    for (const std::string& typed : {path, relative + "/deep.map"}) {
        SCOPED_TRACE(typed);
        dir.write(path.substr(dir.path().size() + 1), mapbuild::gzipMember(maps.bugged));
        RunOptions options;
        options.workingDirectory = dir.path();
        const RunResult checked = runTool({"c", typed}, options);
        EXPECT_EQ(checked.out, typed + " is bugged\n");
        EXPECT_EQ(checked.exitStatus, 1);
        const RunResult fixed = runTool({"f", typed}, options);
        EXPECT_EQ(fixed.out, "");
        EXPECT_EQ(fixed.exitStatus, 0);
        expectMapFile(path, maps.repaired);
    }
}

// Mod repositories keep maps uncompressed. The README's recipe: gzip -n
// makes exactly the header the tool expects, gunzip turns the repaired
// copy back.
TEST(UncompressedMaps, GzipAndGunzipAroundTheToolRepairThem) {
    const MapPair maps = workedExampleMaps();
    const TempDir dir;
    const std::string raw = dir.write("map.map", maps.bugged);
    const std::string packed = raw + ".gz";
    const RunResult unpacked = runTool({"c", raw});
    EXPECT_EQ(unpacked.out, raw + " is not gzip archive\n");
    EXPECT_EQ(unpacked.exitStatus, 3);

    ASSERT_EQ(std::system(("gzip -nc '" + raw + "' > '" + packed + "'").c_str()), 0) << "no gzip";
    expectCheckedRepairedAndCheckedAgain(packed);
    ASSERT_EQ(std::system(("gunzip -c '" + packed + "' > '" + raw + "'").c_str()), 0);
    EXPECT_TRUE(mapbuild::readFile(raw.c_str()) == maps.repaired) << "the unpacked map is not the repaired one";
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

// Two runs that share one input, as in a shell loop or a batch file with
// its answers piped in: each takes its own answer and leaves the rest.
TEST(InteractiveMode, LeavesWhatFollowsItsAnswerToTheNextRun) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "no POSIX shell for a Windows program; the drop batch file's tests pipe answers to "
                        "several runs under wine's cmd";
    }
    const MapPair maps = workedExampleMaps();
    const Bytes file = mapbuild::gzipMember(maps.bugged);
    for (const bool fromPipe : {false, true}) {
        SCOPED_TRACE(fromPipe ? "a pipe" : "a file");
        const TempDir dir;
        const std::string first = dir.write("first.map", file);
        const std::string second = dir.write("second.map", file);
        // The shell itself runs outside any wrapper, valgrind's included.
        RunOptions options;
        options.program = "/bin/sh";
        options.rawArgv = true;
        options.inputPipe = fromPipe;
        options.input = "y\nn\n";
        RunningTool shell({"sh", "-c", "\"$0\" \"$1\"; \"$0\" \"$2\"", testing_support::toolPath(), first, second},
                          options);
        if (fromPipe) {
            shell.send(options.input);
        }
        const RunResult result = shell.finish();
        EXPECT_EQ(result.out, first + kPrompt + second + kPrompt);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        expectMapFile(first, maps.repaired);
        EXPECT_EQ(mapbuild::readFile(second.c_str()), file);
    }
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

// A bugged map file compressed tighter than the tool compresses, whose
// repair needs more room than the map has. The repaired size is that of
// what the tool writes: libdeflate's level 6 under the map header.
struct GrowingRepair {
    MapPair maps;
    Bytes original;
    std::size_t repairedSize;
};

GrowingRepair growingRepair() {
    MapBuilder rest;
    rest.truncate(0);
    GrowingRepair growing{mapbuild::repairCompressingWorse(rest.noise(2000, 9).image()), {}, 0};
    growing.original = mapbuild::gzipMemberByLibdeflate(growing.maps.bugged, 12);
    growing.repairedSize = mapbuild::gzipMemberByLibdeflate(growing.maps.repaired, 6).size();
    return growing;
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
        bool repaired;
    };
    const Case cases[] = {
        {"below the original", 1000, false},
        {"between the two sizes", static_cast<long long>(growing.original.size() + growing.repairedSize) / 2, false},
        {"the repaired map's size", static_cast<long long>(growing.repairedSize), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("map.map", growing.original);
        RunOptions options;
        options.fileSizeLimit = c.limit;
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
        }
    }
}

// A tmpfs of its own, so small that it can be filled; unmounted, with all
// it holds, at the end.
class SmallFileSystem {
public:
    SmallFileSystem() {
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=512k,mode=0755") == 0;
        why_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) {
            umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const TempDir& dir() const { return dir_; }

    // Takes every free byte, a page at a time and then a byte at a time.
    void fill() const {
        const int fd = open(dir_.file("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> page(4096, 'x');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        while (write(fd, page.data(), 1) > 0) {
        }
        close(fd);
    }
    void empty() const { unlink(dir_.file("filler").c_str()); }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

TEST(WriteFailures, AFullFileSystemLeavesTheMapAsItWas) {
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    const SmallFileSystem disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << "); the tests must run as root for this one";
    }
    const std::string path = disk.dir().write("map.map", growing.original);
    disk.fill();
    const RunResult full = runTool({"f", path});
    EXPECT_EQ(full.out, "Can not write file: " + path + "\n");
    EXPECT_EQ(full.exitStatus, 5);
    EXPECT_EQ(full.err, "");
    EXPECT_EQ(mapbuild::readFile(path.c_str()), growing.original);

    disk.empty();
    const RunResult roomy = runTool({"f", path});
    EXPECT_EQ(roomy.out, "");
    EXPECT_EQ(roomy.exitStatus, 0);
    expectMapFile(path, growing.maps.repaired);
}

RunOptions withFault(const char* fault) {
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + FAULTS_PATH, std::string("MAPSCRIPTS_FAULT=") + fault,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
}

TEST(WriteFailures, AFailedWriteCutOrFlushPutsTheOriginalBack) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "no library can be preloaded into a Windows program";
    }
    struct Case {
        const char* fault;
        const char* out;
        // False where even the write-back fails, after bytes were written.
        bool leavesOriginal;
    };
    const Case cases[] = {
        {"write", "Can not write file: %s\n", true},
        {"cut", "Can not write file: %s\n", true},
        {"flush", "Can not write file: %s\n", true},
        {"write-back-recovers", "Can not write file: %s\n", true},
        // Every write-back fails too, but the file, read back, shows that
        // no write ever put a byte: it is not called unrestored.
        {"write-nothing-always", "Can not write file: %s\n", true},
        {"write-always", "Can not write file: %s\nCan not restore file: %s\n", false},
    };
    // One map whose repair shrinks the file and one whose repair grows it.
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    struct Original {
        Bytes file;
        bool repairGrows;
    };
    const Original originals[] = {{mapbuild::gzipMember(workedExampleMaps().bugged), false},
                                  {growing.original, true}};
    for (const Case& c : cases) {
        for (const auto& [original, repairGrows] : originals) {
            SCOPED_TRACE(std::string(c.fault) + ", " + std::to_string(original.size()) + " bytes");
            const TempDir dir;
            const std::string path = dir.write("map.map", original);
            const RunResult result = runTool({"f", path}, withFault(c.fault));
            std::string out = c.out;
            for (std::size_t at; (at = out.find("%s")) != std::string::npos;) {
                out.replace(at, 2, path);
            }
            EXPECT_EQ(result.out, out);
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(result.err, "");
            const Bytes after = mapbuild::readFile(path.c_str());
            if (c.leavesOriginal) {
                EXPECT_EQ(after, original);
            } else if (repairGrows) {
                // The part beyond the old end is written first: a write
                // that fails there has not touched the map's own bytes.
                ASSERT_GE(after.size(), original.size());
                EXPECT_TRUE(std::equal(original.begin(), original.end(), after.begin()))
                    << "the original's bytes were overwritten before the new tail was written";
            }
        }
    }
}

// A bugged map file of a few 64 KiB chunks, which the tool compares one
// chunk at a time before it writes.
Bytes mapFileOfSomeChunks() {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    map.noise(200000, 17);
    return mapbuild::gzipMember(map.image());
}

TEST(WriteFailures, AFileThatCannotBeReadAgainIsNotWritten) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "no library can be preloaded into a Windows program";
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

TEST(ChangedWhileAsking, TheNewerFileIsLeftAsItIs) {
    const MapPair maps = workedExampleMaps();
    MapBuilder other;
    mapbuild::sections::workedExample(other);
    const Bytes newer = mapbuild::gzipMember(other.noise(300, 9).image());
    struct Case {
        const char* name;
        bool byRename;
    };
    for (const Case c : {Case{"rewritten in place", false}, Case{"replaced by a rename", true}}) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("map.map", mapbuild::gzipMember(maps.bugged));
        RunOptions options;
        options.inputPipe = true;
        RunningTool tool({path}, options);
        ASSERT_TRUE(tool.waitForOutput("<y/n>", 30)) << "no prompt";
        if (c.byRename) {
            ASSERT_EQ(std::rename(dir.write("saved.map", newer).c_str(), path.c_str()), 0);
        } else {
            dir.write("map.map", newer);
        }
        tool.send("y\n");
        const RunResult result = tool.finish();
        EXPECT_EQ(result.out, path + kPrompt + path + " has changed since it was read\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), newer);
    }
}

TEST(ChangedWhileAsking, OneByteChangedInPlaceIsSeenWhereverItLies) {
    const Bytes original = mapFileOfSomeChunks();
    ASSERT_GT(original.size(), 3u * 65536);
    const std::size_t offsets[] = {0, 65535, 65536, 2 * 65536 - 1, original.size() - 1};
    for (const std::size_t offset : offsets) {
        SCOPED_TRACE("byte " + std::to_string(offset));
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        RunOptions options;
        options.inputPipe = true;
        RunningTool tool({path}, options);
        ASSERT_TRUE(tool.waitForOutput("<y/n>", 30)) << "no prompt";
        // The same size and the same inode: only the byte tells.
        Bytes changed = original;
        changed[offset] ^= 0x01;
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &changed[offset], 1, static_cast<off_t>(offset)), 1);
        close(fd);
        tool.send("y\n");
        const RunResult result = tool.finish();
        EXPECT_EQ(result.out, path + kPrompt + path + " has changed since it was read\n");
        EXPECT_EQ(result.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), changed);
    }
}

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

// Waits, for half a minute at most, until the file no longer holds
// `original`: the tool's first write has reached it.
bool waitForTheFirstWrite(const std::string& path, const Bytes& original) {
    for (int tries = 0; tries < 60000; ++tries) {
        if (mapbuild::readFile(path.c_str()) != original) {
            return true;
        }
        usleep(500);
    }
    return false;
}

TEST(Interruptions, ASignalWhileWritingTakesEffectOnceTheMapIsWhole) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "POSIX signals and a preloaded library; a Windows program has neither";
    }
    const MapPair maps = largeMaps();
    const Bytes original = mapbuild::gzipMember(maps.bugged);
    // Every signal that ends a process by default, from a terminal, a
    // scheduler, a wrapper, a CPU limit or a closed pipe.
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGIO,   SIGPWR};
    for (const int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        const TempDir dir;
        const std::string path = dir.write("map.map", original);
        // The first write stops halfway for a while: the signal arrives
        // while the file is neither the old map nor the new one.
        RunningTool tool({"f", path}, withFault("slow-write"));
        ASSERT_TRUE(waitForTheFirstWrite(path, original)) << "the tool never began writing";
        tool.signal(signal);
        const RunResult result = tool.finish();
        EXPECT_EQ(result.signal, signal);
        EXPECT_EQ(result.out, "");
        expectMapFile(path, maps.repaired);
    }
}

TEST(Interruptions, EveryFileCallInterruptedOnceIsMadeAgain) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "no library can be preloaded into a Windows program";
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

// The file-size limit lowered from outside while the first write waits:
// the rest of that write fails instead of ending the tool by SIGXFSZ, and
// the original, which lies below the limit, is put back.
TEST(Interruptions, AFileSizeLimitLoweredDuringTheWriteLeavesTheOriginal) {
    if (testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "wine gives a Windows program no file-size limit";
    }
    const GrowingRepair growing = growingRepair();
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    const TempDir dir;
    const std::string path = dir.write("map.map", growing.original);
    // The part beyond the old end is written first, and stops halfway.
    RunningTool tool({"f", path}, withFault("slow-write"));
    ASSERT_TRUE(waitForTheFirstWrite(path, growing.original)) << "the tool never began writing";
    ASSERT_GT(mapbuild::readFile(path.c_str()).size(), growing.original.size())
        << "the tool did not begin writing beyond the old end";
    const rlimit limit{growing.original.size(), growing.original.size()};
    ASSERT_EQ(prlimit(tool.pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    const RunResult result = tool.finish();
    EXPECT_EQ(result.signal, 0) << "SIGXFSZ ended the tool";
    EXPECT_EQ(result.out, "Can not write file: " + path + "\n");
    EXPECT_EQ(result.exitStatus, 5);
    EXPECT_EQ(mapbuild::readFile(path.c_str()), growing.original);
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
