// Repairs on a nearly full copy-on-write file system: a fresh btrfs on a
// loop device, filled to leave from nothing to twice the map's size free.
// There every overwritten block needs new room until the transaction
// commits, so an overwrite in place can fail halfway, and so can putting
// the original back. Each run must leave the exact original or the exact
// repair, and say which.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "map_builder.h"
#include "repair_files.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

// Runs the command through the shell; anything but exit status 0, a missing program included,
// counts as failure.
[[nodiscard]] bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A btrfs of its own, on a loop device over a file in a temporary folder;
// unmounted and detached whatever the test did.
class LoopBtrfs {
public:
    // Every step that fails stores its reason in why_ and returns. device_ and mounted_ are set
    // only once their step has succeeded, so the destructor knows how much there is to undo.
    explicit LoopBtrfs(long long megabytes) {
        const std::string image = dir_.file("disk.img");
        // truncate makes a sparse file: the image takes room in the temporary folder only as its
        // blocks are written.
        if (!succeeds("truncate -s " + std::to_string(megabytes) + "M " + image)) {
            why_ = "no room for the file system's image in " + dir_.path();
            return;
        }
        FILE* found = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
        char device[64] = {};
        // losetup prints the name of the device it attached. A pipe that opened but gave no line
        // means that it attached none; the pipe must then still be closed.
        if (found == nullptr || std::fgets(device, sizeof device, found) == nullptr) {
            if (found != nullptr) {
                pclose(found);
            }
            why_ = "no loop device can be had here (losetup --find failed)";
            return;
        }
        pclose(found);
        device_ = device;
        // fgets keeps the newline, which would split the shell commands built from this name:
        // "/dev/loop0\n" becomes "/dev/loop0".
        device_.erase(device_.find_last_not_of('\n') + 1);
        mount_ = dir_.file("mnt");
        // The order matters: the device needs a file system and the mount point must exist before
        // mount runs. The first failure skips the rest.
        if (!succeeds("mkfs.btrfs -q -f " + device_) || mkdir(mount_.c_str(), 0755) != 0 ||
            !succeeds("mount -t btrfs " + device_ + " " + mount_)) {
            why_ = "no btrfs could be made and mounted on " + device_;
            return;
        }
        mounted_ = true;
    }
    // The unmount comes before the detach, because a mounted file system keeps its loop device in
    // use. dir_ is a member and so goes after this body, which means that the image and the mount
    // point are deleted last.
    ~LoopBtrfs() {
        if (mounted_ && !succeeds("umount " + mount_)) {
            // A mount that is still busy is detached lazily: it leaves the tree now and is
            // released when its last user ends.
            static_cast<void>(succeeds("umount -l " + mount_));
        }
        if (!device_.empty()) {
            static_cast<void>(succeeds("losetup -d " + device_));
        }
    }
    LoopBtrfs(const LoopBtrfs&) = delete;
    LoopBtrfs& operator=(const LoopBtrfs&) = delete;

    // Empty exactly when the file system is mounted; the test skips on anything else, and path()
    // is of use only then.
    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::string& path() const { return mount_; }

    // Takes every free byte but `free`, as far as btrfs counts them: the
    // filler grows by allocation until nothing more fits, then gives back
    // `free` bytes, and the transaction is committed.
    void leaveFree(long long free) {
        const std::string filler = mount_ + "/filler";
        const int fd = open(filler.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Commits what was written and removed before, so that the room of deleted files can be
        // allocated again.
        syncfs(fd);
        off_t size = 0;
        // Repeats a step while it fits and halves it when it does not, down to 4 KiB. With 100 MiB
        // to be had, 64, 32 and 4 MiB succeed and every other attempt fails.
        for (off_t step = 64LL << 20; step >= 4096;) {
            if (fallocate(fd, 0, size, step) == 0) {
                size += step;
            } else {
                step /= 2;
            }
        }
        syncfs(fd);
        // A second pass after the commit, in smaller steps from 1 MiB, takes up room that the
        // first could not get.
        for (off_t step = 1LL << 20; step >= 4096;) {
            if (fallocate(fd, 0, size, step) == 0) {
                size += step;
            } else {
                step /= 2;
            }
        }
        // Cuts the filler's end off by `free` bytes, or empties it if it never grew larger than
        // that. A `free` of 0 leaves it at full length.
        ASSERT_EQ(ftruncate(fd, size > free ? size - free : 0), 0);
        syncfs(fd);
        close(fd);
    }
    // Removes the filler and the last map but keeps the mount. The sync commits the removal,
    // without which the freed blocks would not yet be available to the next round.
    void empty() { static_cast<void>(succeeds("rm -rf " + mount_ + "/* && sync -f " + mount_)); }

    // A subvolume of its own under a quota (a qgroup), which statvfs does
    // not count: false where quotas cannot be enabled.
    [[nodiscard]] bool makeQuotaSubvolume() {
        return succeeds("btrfs quota enable " + mount_) && succeeds("btrfs subvolume create " + quotaPath());
    }
    [[nodiscard]] std::string quotaPath() const { return mount_ + "/quota"; }
    // Limits the subvolume to what it holds now and `free` bytes more.
    void limitQuota(long long free) {
        ASSERT_TRUE(succeeds("sync -f " + mount_ + " && btrfs qgroup limit none " + quotaPath() +
                             " && btrfs quota rescan -w " + mount_));
        FILE* shown = popen(("btrfs qgroup show --raw " + quotaPath() + " 2>/dev/null").c_str(), "r");
        ASSERT_NE(shown, nullptr);
        long long referenced = -1;
        char line[256];
        while (std::fgets(line, sizeof line, shown) != nullptr) {
            char group[64];
            long long held = 0;
            if (std::sscanf(line, "%63s %lld", group, &held) == 2 && std::string(group).starts_with("0/") &&
                std::string(group) != "0/5") {
                referenced = held;
            }
        }
        pclose(shown);
        ASSERT_GE(referenced, 0);
        ASSERT_TRUE(succeeds("btrfs qgroup limit " + std::to_string(referenced + free) + " " + quotaPath()));
    }

private:
    TempDir dir_;
    std::string device_;
    std::string mount_;
    bool mounted_ = false;
    std::string why_;
};

// Returns the reason to skip, or an empty string if the test can run. All of this is asked before
// any device is touched.
std::string whyNoLoopBtrfs() {
    // The Windows build is exempt, so that the reason given, valgrind's slowness, fits the runs
    // that are skipped.
    if (testing_support::runsUnderWrapper() && !testing_support::runsWindowsBuild()) {
        return "33 repairs of maps up to 16 MB take too long under valgrind; the other stages run them";
    }
    if (geteuid() != 0) {
        return "only root may set up a loop device and mount a file system";
    }
    if (!succeeds("command -v mkfs.btrfs") || !succeeds("command -v losetup")) {
        return "mkfs.btrfs and losetup are missing (Debian's btrfs-progs and mount; scripts/test.sh installs them)";
    }
    return "";
}

// The links' and the quota's tests need a Linux program: wine shows a
// Windows one the loop btrfs as a plain disk.
std::string whyNoLinksOrQuota() {
    if (testing_support::runsWindowsBuild()) {
        return "wine shows a Windows program the loop btrfs as a plain disk: no copy-on-write, no quota, "
               "no symbolic link, none of which a Windows disk has";
    }
    return whyNoLoopBtrfs();
}

// A map whose repair the scan writes, in its storage form, and what the
// repaired file holds.
struct DiskCase {
    const char* name;
    Bytes original;
    // Left empty where the repaired file's bytes are not known beforehand; the test then takes
    // them from a reference run.
    Bytes repaired;
    // Chooses the program: the scan with --fix, or the tool with "f". The expected output differs
    // with it.
    bool scan;
};

// Fills in the case's repair as written where room is plenty; false when
// that repair fails.
[[nodiscard]] bool knowRepair(DiskCase& c) {
    if (!c.repaired.empty()) {
        return true;
    }
    const TempDir reference;
    const std::string path = reference.write("map.map", c.original);
    if (runTool({"f", path}).exitStatus != 0) {
        return false;
    }
    c.repaired = mapbuild::readFile(path.c_str());
    return true;
}

// The case's repair of the map at `path`: by mapscripts, or by the scan.
RunResult repair(const DiskCase& c, const std::string& path) {
    if (c.scan) {
        RunOptions options;
        options.program = testing_support::scanPath();
        return runTool({"--fix", path}, options);
    }
    return runTool({"f", path});
}

std::vector<DiskCase> diskCases() {
    std::vector<DiskCase> cases;
    const testing_support::GrowingRepair growing = testing_support::growingRepair();
    cases.push_back({"a growing gzip map", growing.original, {}, false});
    mapbuild::MapPair large = testing_support::workedExampleMaps();
    MapBuilder rest;
    // Drops what a new builder starts with, so that `rest` holds only the noise and can be
    // appended to a finished map.
    rest.truncate(0);
    // Noise hardly compresses, so the gzip file stays about as large as these 8 MiB.
    rest.noise(8 << 20, 41);
    // Both images get the same bytes, so they still differ only where the worked example and its
    // repair do.
    for (Bytes* image : {&large.bugged, &large.repaired}) {
        image->insert(image->end(), rest.image().begin(), rest.image().end());
    }
    cases.push_back({"an 8 MB gzip map", mapbuild::gzipMember(large.bugged), {}, false});
    mapbuild::MapPair uncompressed = testing_support::workedExampleMaps();
    MapBuilder more;
    more.truncate(0);
    more.noise(8 << 20, 43).fill(8 << 20, 0);
    for (Bytes* image : {&uncompressed.bugged, &uncompressed.repaired}) {
        image->insert(image->end(), more.image().begin(), more.image().end());
    }
    // An uncompressed map is stored as its plain image, so the repaired file is known here without
    // a reference run.
    cases.push_back({"a 16 MB uncompressed map, by the scan", uncompressed.bugged, uncompressed.repaired, true});
    return cases;
}

TEST(FullCopyOnWriteDisk, EveryFreeSpaceLeavesTheOriginalOrTheRepairAndSaysWhich) {
    if (const std::string why = whyNoLoopBtrfs(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    LoopBtrfs disk(256);
    if (!disk.why().empty()) {
        GTEST_SKIP() << disk.why();
    }
    for (DiskCase& c : diskCases()) {
        ASSERT_TRUE(knowRepair(c));
        const long long size = static_cast<long long>(c.original.size());
        std::vector<long long> levels = {0,        4 << 10, 16 << 10,     64 << 10, 256 << 10, 1 << 20,
                                         size / 2, size,    size * 3 / 2, size * 2, size * 3, size * 4};
        std::sort(levels.begin(), levels.end());
        for (const long long free : levels) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(free) + " bytes free");
            disk.empty();
            const std::string path = disk.path() + "/map.map";
            ASSERT_TRUE(mapbuild::writeFile(path.c_str(), c.original));
            disk.leaveFree(free);
            const RunResult result = repair(c, path);
            const Bytes after = mapbuild::readFile(path.c_str());
            const bool original = after == c.original;
            const bool repaired = after == c.repaired;
            EXPECT_TRUE(original || repaired) << "the map is lost: " << result.out;
            const std::string summary = c.scan ? (repaired ? "Files: 1, bugged: 1, repaired: 1, damaged: 0, not maps: 0, "
                                                             "could not be read: 0\n"
                                                           : "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, "
                                                             "could not be read: 0, could not be written: 1\n")
                                               : "";
            const std::string bugged = c.scan ? path + " is bugged\n" : "";
            if (original) {
                // The scan says how much room there was, and how much the
                // repair needs: more.
                const std::string cannotWrite = bugged + "Can not write file: " + path + "\n" + summary;
                const std::string noRoom = bugged + "no room beside " + path + " for its repair: ";
                if (c.scan && result.out.starts_with(noRoom)) {
                    unsigned long long freeKiB = 0;
                    unsigned long long neededKiB = 0;
                    ASSERT_EQ(std::sscanf(result.out.c_str() + noRoom.size(), "%llu KiB free, %llu KiB needed",
                                          &freeKiB, &neededKiB),
                              2)
                        << result.out;
                    EXPECT_LT(freeKiB, neededKiB);
                } else {
                    EXPECT_EQ(result.out, cannotWrite);
                }
                EXPECT_EQ(result.exitStatus, 5);
            } else if (repaired) {
                const std::string inPlace = c.scan ? bugged + path + " is repaired\n" + summary : "";
                const std::string asNewFile =
                    bugged + path + " is repaired, in a new file: other hard links to the map keep the old one\n" +
                    summary;
                EXPECT_TRUE(result.out == inPlace || result.out == asNewFile) << result.out;
                EXPECT_EQ(result.exitStatus, 0);
            }
            EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
            // The map's own line, its path left out, for the table.
            std::string said = "(nothing said)";
            if (const std::size_t at = result.out.find(path, bugged.size()); at != std::string::npos) {
                said = result.out.substr(0, result.out.find('\n', at)).substr(bugged.size());
                said.replace(said.find(path), path.size(), "MAP");
            }
            std::printf("%-38s %9lld bytes free: %-8s  %s\n", c.name, free,
                        original ? "original" : repaired ? "repair" : "LOST", said.c_str());
        }
    }
}

// A map with a second hard link, and a map reached through a symbolic link
// from another folder. Whatever the room, every name of the map holds its
// exact original or its exact repair, and says which: the hard-linked map
// is never renamed over, which would leave the other name the old file,
// and the symbolic link stays a link to the repaired map.
TEST(FullCopyOnWriteDisk, AHardLinkedOrSymlinkedMapKeepsEveryNameWholeAndTheLinkALink) {
    if (const std::string why = whyNoLinksOrQuota(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    LoopBtrfs disk(256);
    if (!disk.why().empty()) {
        GTEST_SKIP() << disk.why();
    }
    const Bytes original = diskCases()[1].original;
    const TempDir reference;
    const std::string referencePath = reference.write("map.map", original);
    ASSERT_EQ(runTool({"f", referencePath}).exitStatus, 0);
    const Bytes repaired = mapbuild::readFile(referencePath.c_str());
    const long long size = static_cast<long long>(original.size());
    const long long levels[] = {0,        1 << 20,  size / 2, size,     size * 5 / 4, size * 3 / 2,
                                size * 2, size * 5 / 2, size * 3, size * 7 / 2, size * 4, size * 6};
    for (const bool symlinked : {false, true}) {
        for (const long long free : levels) {
            const char* kind = symlinked ? "a symlinked 8 MB map" : "a hard-linked 8 MB map";
            SCOPED_TRACE(std::string(kind) + ", " + std::to_string(free) + " bytes free");
            disk.empty();
            const std::string folder = disk.path() + "/maps";
            const std::string map = folder + "/map.map";
            const std::string other = disk.path() + "/other.map";
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            ASSERT_TRUE(mapbuild::writeFile(map.c_str(), original));
            ASSERT_EQ(symlinked ? symlink("maps/map.map", other.c_str()) : link(map.c_str(), other.c_str()), 0);
            disk.leaveFree(free);
            const std::string named = symlinked ? other : map;
            const RunResult result = runTool({"f", named});
            const Bytes atMap = mapbuild::readFile(map.c_str());
            const Bytes atOther = mapbuild::readFile(other.c_str());
            EXPECT_TRUE(atMap == original || atMap == repaired) << "the map is lost: " << result.out;
            EXPECT_EQ(atOther, atMap) << "the two names hold different files: " << result.out;
            struct stat mapStatus {};
            struct stat otherStatus {};
            ASSERT_EQ(stat(map.c_str(), &mapStatus), 0);
            ASSERT_EQ(lstat(other.c_str(), &otherStatus), 0);
            if (symlinked) {
                EXPECT_TRUE(S_ISLNK(otherStatus.st_mode)) << "the link is no longer a link";
            } else {
                EXPECT_EQ(otherStatus.st_ino, mapStatus.st_ino) << "the map was renamed over";
            }
            if (atMap == original) {
                EXPECT_EQ(result.out, "Can not write file: " + named + "\n");
                EXPECT_EQ(result.exitStatus, 5);
            } else if (atMap == repaired) {
                const std::string asNewFile =
                    named + " is repaired, in a new file: other hard links to the map keep the old one\n";
                EXPECT_TRUE(result.out.empty() || (symlinked && result.out == asNewFile)) << result.out;
                EXPECT_EQ(result.exitStatus, 0);
            }
            EXPECT_EQ(testing_support::filesBeside(map), std::vector<std::string>{});
            EXPECT_EQ(testing_support::filesBeside(other), std::vector<std::string>{});
            std::string said = result.out.empty() ? "(nothing said)" : result.out.substr(0, result.out.size() - 1);
            if (const std::size_t at = said.find(named); at != std::string::npos) {
                said.replace(at, named.size(), "MAP");
            }
            std::printf("%-24s %9lld bytes free: %-8s  %s\n", kind, free,
                        atMap == original ? "original" : atMap == repaired ? "repair" : "LOST", said.c_str());
        }
    }
}

// The same under a btrfs quota, which statvfs does not count, and which may
// fail a write, a cut (one that it lets through all the same) and even a
// rename: every run leaves the exact original or the exact repair, says
// which, and leaves nothing beside a whole map.
TEST(FullCopyOnWriteDisk, UnderAQuotaEveryRoomLeavesTheOriginalOrTheRepairAndSaysWhich) {
    if (const std::string why = whyNoLinksOrQuota(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    LoopBtrfs disk(256);
    if (!disk.why().empty()) {
        GTEST_SKIP() << disk.why();
    }
    if (!disk.makeQuotaSubvolume()) {
        GTEST_SKIP() << "btrfs quotas cannot be enabled here";
    }
    for (DiskCase& c : diskCases()) {
        ASSERT_TRUE(knowRepair(c));
        const long long size = static_cast<long long>(c.original.size());
        for (const long long free :
             {0LL, size / 2, size, size * 3 / 2, size * 2, size * 5 / 2, size * 3, size * 4, size * 4 + (1 << 20)}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(free) + " bytes left by the quota");
            ASSERT_TRUE(succeeds("btrfs qgroup limit none " + disk.quotaPath() + " && rm -f " + disk.quotaPath() +
                                 "/* && sync -f " + disk.quotaPath()));
            const std::string path = disk.quotaPath() + "/map.map";
            ASSERT_TRUE(mapbuild::writeFile(path.c_str(), c.original));
            disk.limitQuota(free);
            const RunResult result = repair(c, path);
            const Bytes after = mapbuild::readFile(path.c_str());
            EXPECT_TRUE(after == c.original || after == c.repaired) << "the map is lost: " << result.out;
            const std::string bugged = c.scan ? path + " is bugged\n" : "";
            if (after == c.original) {
                const std::string noRoom = bugged + "no room beside " + path + " for its repair: ";
                EXPECT_TRUE(c.scan ? result.out.starts_with(noRoom) : result.out == "Can not write file: " + path + "\n")
                    << result.out;
                EXPECT_EQ(result.exitStatus, 5);
            } else if (after == c.repaired) {
                EXPECT_TRUE(c.scan ? result.out.starts_with(bugged + path + " is repaired\n") : result.out.empty())
                    << result.out;
                EXPECT_EQ(result.exitStatus, 0);
            }
            EXPECT_EQ(testing_support::filesBeside(path), std::vector<std::string>{});
            std::string said = result.out.empty() ? "(nothing said)" : result.out.substr(bugged.size());
            said = said.substr(0, said.find('\n'));
            if (const std::size_t at = said.find(path); at != std::string::npos) {
                said.replace(at, path.size(), "MAP");
            }
            std::printf("%-38s %9lld bytes left: %-8s  %s\n", c.name, free,
                        after == c.original ? "original" : after == c.repaired ? "repair" : "LOST", said.c_str());
        }
    }
}

}  // namespace
