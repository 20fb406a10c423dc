// The Windows package's batch files, run by wine's cmd the way Explorer and
// a modder run them, with the Windows build of the tool beside them and the
// answers piped in: the drop batch file and the READMEs' folder loops.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;

const char* const kWhyNotHere = "the batch files run under wine's cmd, with the Windows build (the windows stage)";
const char* const kPrompt = " is bugged\nDo you want fix it? <y/n>";

// Wine shows the Linux file system as drive Z:.
std::string windowsPath(const std::string& path) {
    std::string converted = "Z:" + path;
    for (char& character : converted) {
        character = character == '/' ? '\\' : character;
    }
    return converted;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Bytes buggedMap() {
    MapBuilder map;
    mapbuild::sections::workedExample(map);
    return mapbuild::gzipMember(map.noise(300, 4).image());
}

Bytes cleanMap() {
    MapBuilder map;
    mapbuild::sections::clean(map, {1, 0, 20, 0, 0});
    return mapbuild::gzipMember(map.noise(300, 5).image());
}

// A folder holding the tool and the drop batch file, as the zip unpacks.
struct Package {
    TempDir dir;
    std::string batchFile = windowsPath(dir.file("mapscripts-drop.bat"));

    Package() {
        const std::string tool = dir.write("mapscripts.exe", mapbuild::readFile(testing_support::toolPath()));
        chmod(tool.c_str(), 0755);
        const std::string batch = readText(MAPSCRIPTS_SOURCE_DIR "/packaging/windows/mapscripts-drop.bat");
        dir.write("mapscripts-drop.bat", {batch.begin(), batch.end()});
    }
};

// Explorer starts a batch file with the dropped names as cmd /c ""BATCH"
// NAMES", quoting only the names that hold a space, so that cmd acts on a
// & or ^ in the others. Wine's cmd keeps no CMDCMDLINE of its own: the
// line Explorer's cmd would hold is given to it.
RunResult dropOn(const Package& package, const std::vector<std::string>& names, const std::string& answers,
                 bool fromExplorer = true) {
    RunOptions options;
    options.program = "cmd";
    options.input = answers;
    std::vector<std::string> args = {"/c", package.batchFile};
    std::string line = "C:\\windows\\system32\\cmd.exe /c \"\"" + package.batchFile + "\"";
    for (const std::string& name : names) {
        args.push_back(name);
        line += name.find(' ') == std::string::npos ? " " + name : " \"" + name + "\"";
    }
    if (fromExplorer) {
        options.environment.push_back("CMDCMDLINE=" + line + "\"");
    }
    return runTool(args, options);
}

// What pause prints, wine's words; the window waits there once.
const char* const kPause = "Press any key to continue... ";

TEST(DropBatchFile, ChecksEveryDroppedMapAndSaysWhatBecameOfIt) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const Package package;
    const Bytes bugged = buggedMap();
    const std::string repaired = package.dir.write("repaired.map", bugged);
    const std::string declined = package.dir.write("left as it is.map", bugged);
    const std::string clean = package.dir.write("clean.map", cleanMap());
    const std::string missing = package.dir.file("missing.map");
    const std::vector<std::string> names = {windowsPath(repaired), windowsPath(declined), windowsPath(clean),
                                            windowsPath(missing)};
    const RunResult result = dropOn(package, names, "y\nn\n");
    EXPECT_EQ(result.out, names[0] + kPrompt + names[0] + " is not bugged\n" +  //
                              names[1] + kPrompt + names[1] + " is bugged\n" +  //
                              names[2] + " is not bugged\n" +                   //
                              "Can not open file: " + names[3] + "\n" + kPause);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(mapbuild::readFile(repaired.c_str()), bugged);
    EXPECT_EQ(mapbuild::readFile(declined.c_str()), bugged);
}

TEST(DropBatchFile, ChecksTheMapsDirectlyInADroppedFolder) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const Package package;
    const std::string folder = package.dir.file("my mods");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/deeper").c_str(), 0755), 0);
    const Bytes bugged = buggedMap();
    const std::string map = package.dir.write("my mods/bugged.map", bugged);
    package.dir.write("my mods/clean.map", cleanMap());
    package.dir.write("my mods/notes.txt", bugged);
    package.dir.write("my mods/deeper/below.map", bugged);
    const std::string single = package.dir.write("single.map", bugged);
    const RunResult result = dropOn(package, {windowsPath(folder), windowsPath(single)}, "y\nn\n");
    const std::string buggedLines = windowsPath(map) + kPrompt + windowsPath(map) + " is not bugged\n";
    const std::string cleanLine = windowsPath(folder + "/clean.map") + " is not bugged\n";
    const std::string singleLines = windowsPath(single) + kPrompt + windowsPath(single) + " is bugged\n";
    // The folder's maps come in the order cmd finds them.
    EXPECT_TRUE(result.out == buggedLines + cleanLine + singleLines + kPause ||
                result.out == cleanLine + buggedLines + singleLines + kPause)
        << result.out;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(mapbuild::readFile(map.c_str()), bugged);
    EXPECT_EQ(mapbuild::readFile(package.dir.file("my mods/deeper/below.map").c_str()), bugged);
}

// Each character that cmd reads as something of its own, in a name that
// Explorer leaves unquoted and in one that it quotes for its spaces; and
// in the quoted name that a prompt user types.
TEST(DropBatchFile, HandsNamesWithCmdsSpecialCharactersOnIntact) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    for (const std::string character : {"&", ",", ";", "=", "^", "(", ")", "!"}) {
        SCOPED_TRACE(character);
        const Package package;
        const Bytes bugged = buggedMap();
        const std::string unquoted = package.dir.write("a" + character + "b.map", bugged);
        const std::string quoted = package.dir.write("a " + character + " b.map", bugged);
        const std::string typed = package.dir.write("typed " + character + ".map", bugged);
        const std::vector<std::string> names = {windowsPath(unquoted), windowsPath(quoted)};
        const RunResult dropped = dropOn(package, names, "y\ny\n");
        EXPECT_EQ(dropped.out, names[0] + kPrompt + names[0] + " is not bugged\n" + names[1] + kPrompt + names[1] +
                                   " is not bugged\n" + kPause);
        const RunResult fromPrompt = dropOn(package, {windowsPath(typed)}, "y\n", false);
        EXPECT_EQ(fromPrompt.out,
                  windowsPath(typed) + kPrompt + windowsPath(typed) + " is not bugged\n" + kPause);
    }
}

// cmd.exe never expands a % again in text it has expanded; wine 8's cmd
// does, and nothing a batch file writes can keep a % from it.
TEST(DropBatchFile, HandsNamesWithAPercentSignOnIntact) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const Package package;
    package.dir.write("probe.bat", {'@', 'e', 'c', 'h', 'o', ' ', '[', '%', '1', ']', '\r', '\n'});
    RunOptions options;
    options.program = "cmd";
    const RunResult probe = runTool({"/c", windowsPath(package.dir.file("probe.bat")), "a%b%c"}, options);
    if (probe.out != "[a%b%c]\n") {
        GTEST_SKIP() << "this cmd expands a % in an argument again: it echoes [a%b%c] as "
                     << probe.out.substr(0, probe.out.find('\n'));
    }
    const Bytes bugged = buggedMap();
    const std::vector<std::string> names = {windowsPath(package.dir.write("a%b%c.map", bugged)),
                                            windowsPath(package.dir.write("100 % sure.map", bugged))};
    const RunResult result = dropOn(package, names, "y\ny\n");
    EXPECT_EQ(result.out, names[0] + kPrompt + names[0] + " is not bugged\n" + names[1] + kPrompt + names[1] +
                              " is not bugged\n" + kPause);
}

TEST(DropBatchFile, SaysWhatToDoWhenNothingIsDropped) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const Package package;
    for (const bool fromExplorer : {true, false}) {
        SCOPED_TRACE(fromExplorer ? "opened in Explorer" : "started from a prompt");
        const RunResult result = dropOn(package, {}, "", fromExplorer);
        EXPECT_EQ(result.out, std::string("Drop Fallout 2 map files, or folders of them, on this file to check them.\n") +
                                  kPause);
        EXPECT_EQ(result.exitStatus, 2);
    }
}

// Every batch file in README.md and README.txt, as written: the lines of
// each indented block that begins with @echo off, run in a folder that
// holds the tool and a maps folder.
std::vector<std::string> batchBlocks(const std::string& readme) {
    std::vector<std::string> blocks;
    std::istringstream lines(readText(readme));
    std::string block;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented && (!block.empty() || line == "    @echo off")) {
            block += line.substr(4) + "\r\n";
        } else if (!block.empty()) {
            blocks.push_back(block);
            block.clear();
        }
    }
    return blocks;
}

TEST(ReadmeLoops, ListOrRepairTheBuggedMapsOfAFolderAsWritten) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    std::vector<std::string> blocks;
    for (const char* readme : {"/README.md", "/packaging/windows/README.txt"}) {
        const std::vector<std::string> found = batchBlocks(std::string(MAPSCRIPTS_SOURCE_DIR) + readme);
        EXPECT_FALSE(found.empty()) << readme << " shows no batch file";
        blocks.insert(blocks.end(), found.begin(), found.end());
    }
    for (const std::string& block : blocks) {
        SCOPED_TRACE(block);
        const Package package;
        ASSERT_EQ(mkdir(package.dir.file("maps").c_str(), 0755), 0);
        const Bytes bugged = buggedMap();
        package.dir.write("maps/first.map", bugged);
        package.dir.write("maps/with space.map", bugged);
        package.dir.write("maps/clean.map", cleanMap());
        package.dir.write("loop.bat", {block.begin(), block.end()});
        RunOptions options;
        options.program = "cmd";
        options.workingDirectory = package.dir.path();
        const RunResult result = runTool({"/c", "loop.bat"}, options);
        if (block.find("mapscripts c") != std::string::npos) {
            EXPECT_TRUE(result.out == "maps\\first.map\nmaps\\with space.map\n" ||
                        result.out == "maps\\with space.map\nmaps\\first.map\n")
                << result.out;
        } else {
            EXPECT_EQ(result.out, "maps\\clean.map is not bugged\n");
            for (const char* map : {"maps/first.map", "maps/with space.map"}) {
                EXPECT_NE(mapbuild::readFile(package.dir.file(map).c_str()), bugged) << map;
            }
        }
    }
}

}  // namespace
