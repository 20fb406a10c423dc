// Repairs by the built executable: Fix mode, the prompt's answers, names,
// the file it writes, a full disk and a map changed while the tool asks.
// They run against the Windows build under wine too.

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
using testing_support::workedExampleMaps;

// The map is compared with its former self through stat and through a second hard link, so a tool
// that wrote a new file and renamed it over the old one would fail here even if the contents were
// right.
TEST(FixMode, RepairsInPlaceSilentlyAndTheResultIsAcceptedAgain) {
    const MapPair maps = workedExampleMaps();
    const TempDir dir;
    const std::string path = dir.write("bugged.map", mapbuild::gzipMember(maps.bugged, 9));
    // The same file afterwards: its inode, its permissions and its links.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // With two names on one inode, a replaced file would show as a new inode number, a link count
    // of 1 and old contents under the other name.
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

    // Fix mode is silent only about a map it repairs. Given the result again it prints the same
    // verdict as check mode, and both exit with 0.
    for (const char* mode : {"c", "f"}) {
        const RunResult again = runTool({mode, path});
        EXPECT_EQ(again.out, path + " is not bugged\n");
        EXPECT_EQ(again.exitStatus, 0);
    }
}

// Two witnesses show that nothing was written: the bytes, and a modification time set far in the
// past, which even a rewrite with identical bytes would move.
TEST(FixMode, NeverRewritesAMapThatIsNotBugged) {
    MapBuilder clean;
    mapbuild::sections::clean(clean, {0, 40, 0, 16, 1});
    clean.block(Block::unused(1, 1));  // behind sequence 4: the rest of the map
    const TempDir dir;
    const Bytes file = mapbuild::gzipMember(clean.image(), 1);
    const std::string path = dir.write("clean.map", file);
    // The access time comes first and the modification time second, each as seconds and
    // nanoseconds. The time must be set after the file is written, since writing sets it to now.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);

    for (const char* mode : {"f", "c", "i", "x"}) {
        const RunResult result = runTool({mode, path});
        // Only the end of the output is compared, so a mode may print other text first. The 15 is
        // the length of " is not bugged" with its newline, 14 + 1.
        EXPECT_EQ(result.out.substr(result.out.size() - path.size() - 15), path + " is not bugged\n");
        EXPECT_EQ(result.exitStatus, 0);
    }
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The times are read after all four runs, so a write by any one of the modes shows here.
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(mapbuild::readFile(path.c_str()), file);
}

// c finds the map bugged, f repairs it silently, and c then finds it not
// bugged.
void expectCheckedRepairedAndCheckedAgain(const std::string& path) {
    const RunResult before = runTool({"c", path});
    EXPECT_EQ(before.out, path + " is bugged\n");
    // Status 1 is the verdict "bugged", not a failure of the run. The repair and the check after
    // it both end with 0.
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
            // The same name is tried as a folder and as a file, because a path can be converted
            // correctly in its last part and wrongly in the parts before it.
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
    // Each pass adds a slash and 90 letters, so three levels give 273 characters, and "/deep.map"
    // adds 9 for 282 below the temporary folder. Each level must exist before the next is made
    // inside it. A single name stays well under the usual limit of 255 for one component.
    for (const char letter : {'a', 'b', 'c'}) {
        const std::string name(90, letter);
        folder += "/" + name;
        // The relative form enters each folder, leaves it by .. and enters it again, then adds a
        // dot, as in ./a/../a/./b/../b/. and so on. It names the same folder in 187 characters a
        // level.
        relative += "/" + name + "/../" + name + "/.";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = folder + "/deep.map";
    ASSERT_GT(path.size(), 300u);
    for (const std::string& typed : {path, relative + "/deep.map"}) {
        SCOPED_TRACE(typed);
        // The first pass leaves the map repaired, so each pass writes the bugged one again. The
        // name given to write is relative to the temporary folder, hence the cut of its path and
        // the slash after it.
        dir.write(path.substr(dir.path().size() + 1), mapbuild::gzipMember(maps.bugged));
        RunOptions options;
        // The relative path starts from this folder. The absolute one does not depend on it.
        options.workingDirectory = dir.path();
        const RunResult checked = runTool({"c", typed}, options);
        EXPECT_EQ(checked.out, typed + " is bugged\n");
        EXPECT_EQ(checked.exitStatus, 1);
        const RunResult fixed = runTool({"f", typed}, options);
        EXPECT_EQ(fixed.out, "");
        EXPECT_EQ(fixed.exitStatus, 0);
        // The result is read by its absolute path in both passes, because this process does not
        // run in the temporary folder.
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
    // Status 3 sets a file that is not gzip apart from the verdicts 0 and 1.
    EXPECT_EQ(unpacked.exitStatus, 3);

    // -n leaves the file name and the time out of the header, and -c writes to standard output, so
    // the raw map stays. The quotes keep a path with spaces in one piece.
    ASSERT_EQ(std::system(("gzip -nc '" + raw + "' > '" + packed + "'").c_str()), 0) << "no gzip";
    expectCheckedRepairedAndCheckedAgain(packed);
    // This overwrites the bugged raw map, so the comparison below can pass only with the repaired
    // bytes.
    ASSERT_EQ(std::system(("gunzip -c '" + packed + "' > '" + raw + "'").c_str()), 0);
    EXPECT_TRUE(mapbuild::readFile(raw.c_str()) == maps.repaired) << "the unpacked map is not the repaired one";
}

// The answer is searched for in the input character by character, not line by line or word by
// word, and in either case. Declining is a normal end with status 0, and the file keeps its exact
// bytes.
TEST(InteractiveMode, TheFirstYOrNDecides) {
    struct Case {
        const char* input;
        bool repaired;
    };
    // "maybe" repairs the map, because its first y or n is the y in third place. In "  7 no" the n
    // comes first, and the y on the next line is too late. Digits, spaces and line ends are passed
    // over, and an answer needs no newline after it.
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

// Without a y or n there is no answer, which differs from a no: the run ends with status 1 instead
// of 0, and a newline finishes the prompt's line. The lone x shows that other letters do not
// decide.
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
        GTEST_SKIP() << "no POSIX shell for a Windows program; the drop tests pipe answers to several runs in a "
                        "batch file under wine's cmd";
    }
    const MapPair maps = workedExampleMaps();
    const Bytes file = mapbuild::gzipMember(maps.bugged);
    // The two kinds of input differ in what a run can give back. A file's offset can be moved back
    // after reading ahead, but bytes taken from a pipe are gone for the next process.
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
        // The words after the script become $0, $1 and $2: the tool, the first map and the second.
        // Passed this way, the paths need no quoting of their own.
        RunningTool shell({"sh", "-c", "\"$0\" \"$1\"; \"$0\" \"$2\"", testing_support::toolPath(), first, second},
                          options);
        if (fromPipe) {
            shell.send(options.input);
        }
        const RunResult result = shell.finish();
        // Had the first run swallowed the whole input, the second would meet its end, add a
        // newline after the prompt and exit with 1. The shell's status is that of the second run,
        // here a no and thus 0.
        EXPECT_EQ(result.out, first + kPrompt + second + kPrompt);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        expectMapFile(first, maps.repaired);
        EXPECT_EQ(mapbuild::readFile(second.c_str()), file);
    }
}

// A tmpfs of its own, so small that it can be filled; unmounted, with all
// it holds, at the end.
class SmallFileSystem {
public:
    SmallFileSystem() {
        // The file system is mounted over the temporary folder, so paths from dir() lie on it once
        // this succeeds.
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=512k,mode=0755") == 0;
        // errno must be read before another call can change it. The text serves as the reason when
        // the test is skipped.
        why_ = mounted_ ? "" : std::strerror(errno);
    }
    ~SmallFileSystem() {
        // This runs before dir_ is destroyed, so the folder is no longer a mount point when its
        // own cleanup comes. MNT_DETACH takes the mount out of the tree even if something still
        // uses it.
        if (mounted_) {
            umount2(dir_.path().c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    [[nodiscard]] bool mounted() const { return mounted_; }
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const TempDir& dir() const { return dir_; }

    // Takes every free byte, a page at a time and then a byte at a time.
    void fill() const {
        const int fd = open(dir_.file("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> page(4096, 'x');
        // A full disk makes write return -1, which ends the loop. A page may fail to fit where a
        // few bytes still would, so the second loop goes on with single bytes.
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

// The repair needs more room than the map has, and there is none. The failed run must leave the
// original bytes, and the same file must then be repaired once there is room.
TEST(WriteFailures, AFullFileSystemLeavesTheMapAsItWas) {
    const GrowingRepair growing = growingRepair();
    // If the repaired file were no larger than the original, it could fit in the space the map
    // already holds, and the full disk would never be felt.
    ASSERT_GT(growing.repairedSize, growing.original.size()) << "the construction no longer compresses as planned";
    const SmallFileSystem disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.why() << "); the tests must run as root for this one";
    }
    const std::string path = disk.dir().write("map.map", growing.original);
    // The map must be on the disk before it is filled, or there would be no room for it.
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

// The file changes between the reading and the answer. A yes then applies to contents that no
// longer exist, so the tool refuses with status 5 and leaves the newer file alone.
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
        // The prompt shows that the map has been read and judged, so the change below surely comes
        // after the reading. The pipe holds the answer back until then.
        ASSERT_TRUE(tool.waitForOutput("<y/n>", 30)) << "no prompt";
        if (c.byRename) {
            // The rename puts another inode under the same path, so a file the tool might still
            // hold open is no longer the one found there.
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
    // The offsets are the first and last byte of the file and both sides of edges at multiples of
    // 65536: 65535 and 65536 meet at one, and 131071 is the last before the next. A comparison in
    // blocks that missed an edge or the final short block would fail here.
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
        // Flipping the lowest bit always gives a different value, whatever the byte was: 0x1f
        // becomes 0x1e.
        changed[offset] ^= 0x01;
        // Without O_TRUNC the file keeps its length, and pwrite then replaces one byte at the
        // offset.
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &changed[offset], 1, static_cast<off_t>(offset)), 1);
        close(fd);
        tool.send("y\n");
        const RunResult result = tool.finish();
        EXPECT_EQ(result.out, path + kPrompt + path + " has changed since it was read\n");
        EXPECT_EQ(result.exitStatus, 5);
        // The flipped byte must still be there: the tool neither repairs the map nor restores what
        // it had read.
        EXPECT_EQ(mapbuild::readFile(path.c_str()), changed);
    }
}

}  // namespace
