// Files planted under the name where a repair puts its new file, by the
// map's own user (from a mod's archive, say) and by another user in a
// sticky folder that both may write: none is ever written into the map,
// read further than it must be, or removed; every run names it and leaves
// the map byte for byte as it was. Then the kept states and their way out.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
using testing_support::withFault;

constexpr uid_t kOtherUser = 65534;

// The step at which `mapscripts f` first writes into the map: killed
// there, it leaves the whole file beside the map and the map untouched.
int firstMapWrite(const Bytes& original) {
    const TempDir dir;
    const std::string path = dir.write("m.map", original);
    for (int step = 1; step < 20; ++step) {
        dir.write("m.map", original);
        std::remove((path + ".mapscripts-new").c_str());
        if (runTool({"f", path}, withFault("kill-at:" + std::to_string(step))).signal != SIGKILL) {
            return 0;
        }
        if (mapbuild::readFile(path.c_str()) != original) {
            return step;
        }
    }
    return 0;
}

// The file beside a copy of the map that a repair of it left when it was
// cut short in its first write into the map, and the copy as it left it.
struct CutShort {
    Bytes besideFile;
    Bytes map;
};

CutShort cutShortRepairOf(const Bytes& original, const TempDir& dir, const std::string& name, int step) {
    const std::string path = dir.write(name, original);
    EXPECT_EQ(runTool({"f", path}, withFault("kill-at:" + std::to_string(step))).signal, SIGKILL);
    return {mapbuild::readFile((path + ".mapscripts-new").c_str()), mapbuild::readFile(path.c_str())};
}

std::string notOwn(const std::string& path) {
    return path +
           ".mapscripts-new is not a file that mapscripts left, and the map beside it was left as it was: move that "
           "file away to check or repair the map\n";
}

std::string begun(const std::string& path) {
    return path +
           ".mapscripts-new is not a whole repair that mapscripts left, and the map beside it was left as it was: "
           "move that file away to check or repair the map (if the map is damaged, that file may be its repair, "
           "from mapscripts 1.4.0)\n";
}

std::string changedSince(const std::string& path) {
    return path +
           " has changed since a repair of it was cut short: it is kept, and so is the repair beside it "
           "(.mapscripts-new)\nTo keep the map as it is now, delete " +
           path + ".mapscripts-new: the next run judges it afresh\n";
}

TEST(PlantedFiles, NoneIsWrittenIntoTheMapOrRemovedAndEachIsNamed) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting another user's files needs root";
    }
    const Bytes bugged = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    const Bytes clean = mapbuild::gzipMember(testing_support::workedExampleMaps().repaired);
    const int step = firstMapWrite(bugged);
    ASSERT_GT(step, 0);
    const TempDir archive;
    // A record of this version's own format, for a copy of the map that
    // lies elsewhere: what a mod's archive may ship.
    const Bytes forged = cutShortRepairOf(bugged, archive, "m.map", step).besideFile;
    ASSERT_FALSE(forged.empty());
    struct Plant {
        const char* name;
        // Puts it at `at`, beside the map in `dir`.
        std::function<void(const TempDir& dir, const std::string& at)> plant;
        // What a check of a bugged map says, when not that the file is not
        // this tool's own; and the same for a repair.
        std::function<std::string(const std::string& map)> check;
        std::function<std::string(const std::string& map)> fix;
    };
    const auto writeFile = [](const Bytes& bytes) {
        return [bytes](const TempDir& dir, const std::string&) { dir.write("m.map.mapscripts-new", bytes); };
    };
    const Plant plants[] = {
        {"a forged record of this version's format", writeFile(forged), changedSince, changedSince},
        {"a text", writeFile({'h', 'i', '\n'}), notOwn, notOwn},
        {"another valid map", writeFile(clean), begun, notOwn},
        {"a symlink to a file only root may read",
         [](const TempDir& dir, const std::string& at) {
             const std::string secret = dir.write("secret", {'s', 'e', 'c', 'r', 'e', 't'});
             chmod(secret.c_str(), 0600);
             ASSERT_EQ(symlink(secret.c_str(), at.c_str()), 0);
         },
         notOwn, notOwn},
        {"a hard link",
         [&](const TempDir& dir, const std::string& at) {
             ASSERT_EQ(link(dir.write("other", forged).c_str(), at.c_str()), 0);
         },
         notOwn, notOwn},
        {"a FIFO", [](const TempDir&, const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }, notOwn,
         notOwn},
        {"a folder", [](const TempDir&, const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0755), 0); }, notOwn,
         notOwn},
        {"a 4 GB sparse file",
         [](const TempDir& dir, const std::string& at) {
             dir.write("m.map.mapscripts-new", {});
             ASSERT_EQ(truncate(at.c_str(), 4LL << 30), 0);
         },
         notOwn, notOwn},
    };
    RunOptions small;
    if (testing_support::whyNoAddressSpaceLimit().empty()) {
        small.addressSpaceLimit = 512LL << 20;
    }
    for (const bool otherUser : {false, true}) {
        for (const Plant& p : plants) {
            SCOPED_TRACE(std::string(p.name) + (otherUser ? ", planted by another user" : ", planted by the map's"));
            const TempDir dir;
            ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
            const std::string path = dir.write("m.map", bugged);
            const std::string at = path + ".mapscripts-new";
            p.plant(dir, at);
            if (otherUser) {
                ASSERT_EQ(lchown(at.c_str(), kOtherUser, kOtherUser), 0);
            }
            struct stat planted {};
            ASSERT_EQ(lstat(at.c_str(), &planted), 0);
            const bool regular = S_ISREG(planted.st_mode);
            const Bytes plantedBytes = regular && planted.st_size < (1 << 20) ? mapbuild::readFile(at.c_str()) : Bytes{};
            // Another user's file is none of this tool's, whatever it holds.
            const auto expected = [&](const std::function<std::string(const std::string&)>& own) {
                return otherUser ? notOwn(path) : own(path);
            };
            const RunResult check = runTool({"c", path}, small);
            EXPECT_EQ(check.out, expected(p.check));
            const RunResult fix = runTool({"f", path}, small);
            EXPECT_EQ(fix.out, expected(p.fix));
            EXPECT_EQ(fix.exitStatus, 5);
            RunOptions scan = small;
            scan.program = testing_support::scanPath();
            const RunResult scanned = runTool({"--fix", dir.path()}, scan);
            EXPECT_NE(scanned.out.find(path + ".mapscripts-new"), std::string::npos) << scanned.out;
            EXPECT_EQ(scanned.exitStatus, 5);
            EXPECT_EQ(mapbuild::readFile(path.c_str()), bugged);
            struct stat after {};
            ASSERT_EQ(lstat(at.c_str(), &after), 0) << "the planted file was removed";
            EXPECT_EQ(after.st_ino, planted.st_ino);
            if (!plantedBytes.empty()) {
                EXPECT_EQ(mapbuild::readFile(at.c_str()), plantedBytes);
            }
        }
    }
}

// The map's own states that a run keeps, each with its way out as the
// message says it.
std::string oldPair(const std::string& path) {
    return path +
           ".mapscripts-new holds the repair that a run of mapscripts 1.4.0 left, and .mapscripts-was its "
           "record: the map and both files were left as they are\nIf the map is damaged (move both files away "
           "to check it), rename " +
           path + ".mapscripts-new over it; if not, delete that file; either way delete the .mapscripts-was\n";
}

// 1.4.0's record: never read, so any bytes.
const Bytes kOldRecord = {'r', 'e', 'c', 'o', 'r', 'd', 'm', 'a', 'p', 's', 'w', 'a', 's', '1'};

TEST(KeptStates, EachHasAWayOut) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes bugged = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    const int step = firstMapWrite(bugged);
    ASSERT_GT(step, 0);
    // Killed there, the map is a cut write of the repair.
    const int cutStep = step;

    // The mapper saved the map after the cut, as a new file: the file
    // beside it is kept until the person deletes it, as the message says.
    {
        const TempDir dir;
        const std::string path = dir.file("m.map");
        static_cast<void>(cutShortRepairOf(bugged, dir, "m.map", cutStep));
        mapbuild::MapBuilder edited;
        mapbuild::sections::workedExample(edited);
        const Bytes saved = mapbuild::gzipMember(edited.noise(300, 9).image());
        ASSERT_EQ(std::rename(dir.write("saved.map", saved).c_str(), path.c_str()), 0);
        for (const char* mode : {"c", "f"}) {
            const RunResult kept = runTool({mode, path});
            EXPECT_EQ(kept.out, changedSince(path));
            EXPECT_EQ(kept.exitStatus, 5);
            EXPECT_EQ(mapbuild::readFile(path.c_str()), saved);
        }
        ASSERT_EQ(std::remove((path + ".mapscripts-new").c_str()), 0);
        const RunResult afresh = runTool({"f", path});
        EXPECT_EQ(afresh.exitStatus, 0) << afresh.out;
        EXPECT_EQ(runTool({"c", path}).out, path + " is not bugged\n");
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
    }
    // The person deleted the new file of a cut write: the map is judged
    // as it is, and nothing else is said of it.
    {
        const TempDir dir;
        const std::string path = dir.file("m.map");
        const CutShort cut = cutShortRepairOf(bugged, dir, "m.map", cutStep);
        ASSERT_EQ(std::remove((path + ".mapscripts-new").c_str()), 0);
        const RunResult judged = runTool({"f", path});
        EXPECT_EQ(judged.out, path + " is damaged\n");
        EXPECT_EQ(mapbuild::readFile(path.c_str()), cut.map);
    }
    // A finishing run whose write fails keeps the file beside the map, the
    // one copy of the repair, and the next run finishes.
    for (const char* fault : {"flush", "write", "cut"}) {
        SCOPED_TRACE(fault);
        const TempDir dir;
        const std::string path = dir.file("m.map");
        const CutShort cut = cutShortRepairOf(bugged, dir, "m.map", cutStep);
        const RunResult failed = runTool({"f", path}, withFault(fault));
        EXPECT_EQ(failed.exitStatus, 5) << failed.out;
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{"m.map.mapscripts-new"});
        EXPECT_EQ(mapbuild::readFile((path + ".mapscripts-new").c_str()), cut.besideFile);
        const RunResult next = runTool({"f", path});
        EXPECT_EQ(next.out, path + " is repaired: a repair of it that was cut short is finished\n");
        testing_support::expectMapFile(path, testing_support::workedExampleMaps().repaired);
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
    }
    // The map was moved away after the cut: the scan names what is left
    // and says the way out, and finishes once the map is back.
    {
        const TempDir dir;
        const std::string path = dir.file("m.map");
        static_cast<void>(cutShortRepairOf(bugged, dir, "m.map", cutStep));
        ASSERT_EQ(mkdir(dir.file("away").c_str(), 0755), 0);
        ASSERT_EQ(std::rename(path.c_str(), dir.file("away/m.map").c_str()), 0);
        RunOptions scan;
        scan.program = testing_support::scanPath();
        const RunResult gone = runTool({"--fix", dir.file("away"), dir.path()}, scan);
        EXPECT_NE(gone.out.find(path +
                                ".mapscripts-new is left from a repair of a map that is no longer there: delete it, "
                                "or put that map back beside it and repair it\n"),
                  std::string::npos)
            << gone.out;
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{"m.map.mapscripts-new"});
        ASSERT_EQ(std::rename(dir.file("away/m.map").c_str(), path.c_str()), 0);
        const RunResult back = runTool({"--fix", dir.path()}, scan);
        EXPECT_NE(back.out.find(path + " is repaired: a repair of it that was cut short is finished\n"),
                  std::string::npos)
            << back.out;
        EXPECT_EQ(back.exitStatus, 0);
        testing_support::expectMapFile(path, testing_support::workedExampleMaps().repaired);
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
    }
    // A read-only map with a cut repair beside it: the run that would
    // finish it says that it cannot open it, in the words that scripts
    // read of a map the tool may not write.
    {
        const TempDir dir;
        const std::string path = dir.file("m.map");
        static_cast<void>(cutShortRepairOf(bugged, dir, "m.map", cutStep));
        RunOptions unprivileged;
        unprivileged.unprivileged = true;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(chown((path + ".mapscripts-new").c_str(), kOtherUser, kOtherUser), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        const RunResult readOnly = runTool({"f", path}, unprivileged);
        EXPECT_EQ(readOnly.out, "Can not open file: " + path + "\n");
    }
}

// What lies beside a map that no run of this version would finish: version
// 1.4.0's pair (its whole new file without a record, and its record under
// .mapscripts-was, which names no file), that record alone, and a file that
// begins as a repair would without a whole record. Every run and the scan
// name it with the way out, write and remove nothing, and count the map
// once, under the files beside it.
TEST(LeftBeside, EachIsNamedAndNothingIsWritten) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes bugged = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    const Bytes clean = mapbuild::gzipMember(testing_support::workedExampleMaps().repaired);
    const int step = firstMapWrite(bugged);
    ASSERT_GT(step, 0);
    const TempDir source;
    const CutShort cut = cutShortRepairOf(bugged, source, "m.map", step);
    const std::string reference = source.write("reference.map", bugged);
    ASSERT_EQ(runTool({"f", reference}).exitStatus, 0);
    // What 1.4.0 left beside a map it was repairing: the repair as this
    // version writes it, and a record that is never read.
    const Bytes oldNewFile = mapbuild::readFile(reference.c_str());
    const Bytes& oldRecord = kOldRecord;
    const auto recordAlone = [](const std::string& map) {
        return map +
               ".mapscripts-was is a record that a run of mapscripts 1.4.0 left, without its repair, and the map "
               "beside it was left as it was: delete that file to check or repair the map\n";
    };
    struct Case {
        const char* name;
        Bytes map;
        // Beside it, by the suffix after "m.map".
        std::vector<std::pair<std::string, Bytes>> beside;
        std::function<std::string(const std::string& map)> said;
    };
    const Case cases[] = {
        {"1.4.0's pair beside its cut write", cut.map,
         {{".mapscripts-new", oldNewFile}, {".mapscripts-was", oldRecord}}, oldPair},
        {"1.4.0's pair beside the original", bugged,
         {{".mapscripts-new", oldNewFile}, {".mapscripts-was", oldRecord}}, oldPair},
        {"1.4.0's pair beside the repair", clean,
         {{".mapscripts-new", oldNewFile}, {".mapscripts-was", oldRecord}}, oldPair},
        {"1.4.0's record alone", bugged, {{".mapscripts-was", oldRecord}}, recordAlone},
        {"1.4.0's new file alone beside its cut write", cut.map, {{".mapscripts-new", oldNewFile}}, begun},
        {"another valid map beside a map that is not bugged", clean, {{".mapscripts-new", bugged}}, begun},
    };
    RunOptions scan;
    scan.program = testing_support::scanPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.write("m.map", c.map);
        std::vector<std::string> names;
        for (const auto& [suffix, bytes] : c.beside) {
            dir.write("m.map" + suffix, bytes);
            names.push_back("m.map" + suffix);
        }
        const std::string summary =
            "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, kept for the files "
            "beside them: 1\n";
        const struct Run {
            std::vector<std::string> args;
            RunOptions options;
            std::string out;
        } runs[] = {
            {{"c", path}, {}, c.said(path)},
            {{"f", path}, {}, c.said(path)},
            {{"--check", dir.path()}, scan, c.said(path) + summary},
            {{"--fix", dir.path()}, scan, c.said(path) + summary},
        };
        for (const Run& run : runs) {
            SCOPED_TRACE(run.args[0]);
            const RunResult result = runTool(run.args, run.options);
            EXPECT_EQ(result.out, run.out);
            EXPECT_EQ(result.exitStatus, 5);
            EXPECT_EQ(mapbuild::readFile(path.c_str()), c.map);
            EXPECT_EQ(filesBeside(path), names);
            for (const auto& [suffix, bytes] : c.beside) {
                EXPECT_EQ(mapbuild::readFile((path + suffix).c_str()), bytes);
            }
        }
        const RunResult json = runTool({"--check", "--format", "json", dir.path()}, scan);
        EXPECT_NE(json.out.find(R"("still_bugged":0,"kept_beside":1}})"), std::string::npos) << json.out;
    }
    // The start of this map's own new file, as a run cut short while it
    // wrote it leaves: a check names it, and a repair replaces it.
    {
        const TempDir dir;
        const std::string path = dir.write("m.map", bugged);
        const Bytes start(cut.besideFile.begin(), cut.besideFile.begin() + 64);
        dir.write("m.map.mapscripts-new", start);
        const RunResult check = runTool({"c", path});
        EXPECT_EQ(check.out, begun(path));
        EXPECT_EQ(check.exitStatus, 5);
        EXPECT_EQ(mapbuild::readFile((path + ".mapscripts-new").c_str()), start);
        const RunResult fix = runTool({"f", path});
        EXPECT_EQ(fix.out, "");
        EXPECT_EQ(fix.exitStatus, 0);
        testing_support::expectMapFile(path, testing_support::workedExampleMaps().repaired);
        EXPECT_EQ(filesBeside(path), std::vector<std::string>{});
    }
    // A 1.4.0 record whose map is gone is named by the scan's walk, as a
    // new file whose map is gone is.
    {
        const TempDir dir;
        const std::string path = dir.file("m.map");
        dir.write("m.map.mapscripts-was", oldRecord);
        dir.write("other.map", clean);
        const RunResult gone = runTool({"--check", dir.path()}, scan);
        EXPECT_EQ(gone.out, path +
                                ".mapscripts-was is left from a repair of a map that is no longer there: delete it, "
                                "or put that map back beside it and repair it\n"
                                "Files: 2, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0\n");
        EXPECT_EQ(gone.exitStatus, 0);
        EXPECT_EQ(mapbuild::readFile((path + ".mapscripts-was").c_str()), oldRecord);
    }
}

// A map that a mod manager deployed as a symbolic link is repaired where the
// link leads, and the files of its repair lie beside that map: each kept
// state names them there, the file to move or delete by its real path,
// while the first words name the map as it was given. The link stays a
// link, and nothing is written.
TEST(LinkedMap, TheFilesBesideItsTargetAreNamedWhereTheyLie) {
    if (const std::string why = testing_support::whyNoPreload(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Bytes bugged = mapbuild::gzipMember(testing_support::workedExampleMaps().bugged);
    const Bytes clean = mapbuild::gzipMember(testing_support::workedExampleMaps().repaired);
    const int cutStep = firstMapWrite(bugged);
    ASSERT_GT(cutStep, 0);
    mapbuild::MapBuilder edited;
    mapbuild::sections::workedExample(edited);
    const Bytes saved = mapbuild::gzipMember(edited.noise(300, 9).image());
    const TempDir source;
    const std::string reference = source.write("reference.map", bugged);
    ASSERT_EQ(runTool({"f", reference}).exitStatus, 0);
    const Bytes oldNewFile = mapbuild::readFile(reference.c_str());

    struct Case {
        const char* name;
        // Puts the map in store/m.map and what lies beside it.
        std::function<void(const TempDir& dir, const std::string& target)> plant;
        // Beside the target, by the suffix after "m.map"; a folder when it
        // is named here and not written.
        std::vector<std::string> beside;
        std::function<std::string(const std::string& link, const std::string& target)> said;
    };
    const Case cases[] = {
        {"a cut repair, and the mapper's save since",
         [&](const TempDir& dir, const std::string& target) {
             static_cast<void>(cutShortRepairOf(bugged, dir, "store/m.map", cutStep));
             ASSERT_EQ(std::rename(dir.write("saved.map", saved).c_str(), target.c_str()), 0);
         },
         {".mapscripts-new"},
         [](const std::string& link, const std::string& target) {
             return link +
                    " has changed since a repair of it was cut short: it is kept, and so is the repair beside it "
                    "(.mapscripts-new)\nTo keep the map as it is now, delete " +
                    target + ".mapscripts-new: the next run judges it afresh\n";
         }},
        {"a folder in the way",
         [&](const TempDir& dir, const std::string& target) {
             dir.write("store/m.map", bugged);
             ASSERT_EQ(mkdir((target + ".mapscripts-new").c_str(), 0755), 0);
         },
         {".mapscripts-new"}, [](const std::string&, const std::string& target) { return notOwn(target); }},
        {"another valid map in the way",
         [&](const TempDir& dir, const std::string&) {
             dir.write("store/m.map", clean);
             dir.write("store/m.map.mapscripts-new", bugged);
         },
         {".mapscripts-new"}, [](const std::string&, const std::string& target) { return begun(target); }},
        {"1.4.0's pair",
         [&](const TempDir& dir, const std::string&) {
             dir.write("store/m.map", bugged);
             dir.write("store/m.map.mapscripts-new", oldNewFile);
             dir.write("store/m.map.mapscripts-was", kOldRecord);
         },
         {".mapscripts-new", ".mapscripts-was"},
         [](const std::string&, const std::string& target) { return oldPair(target); }},
    };
    RunOptions scan;
    scan.program = testing_support::scanPath();
    const std::string summary =
        "Files: 1, bugged: 0, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, kept for the files "
        "beside them: 1\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        ASSERT_EQ(mkdir(dir.file("store").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir.file("mods").c_str(), 0755), 0);
        char real[PATH_MAX];
        ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
        const std::string target = std::string(real) + "/store/m.map";
        c.plant(dir, target);
        const std::string link = dir.file("mods/m.map");
        ASSERT_EQ(symlink("../store/m.map", link.c_str()), 0);
        const Bytes map = mapbuild::readFile(target.c_str());
        std::vector<std::string> names;
        std::vector<Bytes> besideBytes;
        for (const std::string& suffix : c.beside) {
            names.push_back("m.map" + suffix);
            besideBytes.push_back(mapbuild::readFile((target + suffix).c_str()));
        }
        const std::string said = c.said(link, target);
        const struct Run {
            std::vector<std::string> args;
            RunOptions options;
            std::string out;
        } runs[] = {
            {{"c", link}, {}, said},
            {{"f", link}, {}, said},
            {{"--check", dir.file("mods")}, scan, said + summary},
            {{"--fix", dir.file("mods")}, scan, said + summary},
        };
        for (const Run& run : runs) {
            SCOPED_TRACE(run.args[0]);
            const RunResult result = runTool(run.args, run.options);
            EXPECT_EQ(result.out, run.out);
            EXPECT_EQ(result.exitStatus, 5);
            char linked[PATH_MAX];
            const ssize_t length = readlink(link.c_str(), linked, sizeof linked);
            EXPECT_EQ(std::string(linked, length > 0 ? static_cast<std::size_t>(length) : 0), "../store/m.map");
            EXPECT_EQ(mapbuild::readFile(target.c_str()), map);
            EXPECT_EQ(filesBeside(target), names);
            EXPECT_EQ(filesBeside(link), std::vector<std::string>{});
            for (std::size_t i = 0; i < c.beside.size(); ++i) {
                EXPECT_EQ(mapbuild::readFile((target + c.beside[i]).c_str()), besideBytes[i]);
            }
        }
        const RunResult json = runTool({"--check", "--format", "json", dir.file("mods")}, scan);
        std::string lastLine = said.substr(0, said.size() - 1);
        lastLine = lastLine.substr(lastLine.rfind('\n') + 1);
        EXPECT_NE(json.out.find("\"message\":\"" + lastLine + "\"}"), std::string::npos) << json.out;
    }
}

}  // namespace
