// The Windows package as its users use it, under wine. Maps and folders
// dropped on mapscripts-scan.exe in Explorer: a Windows program of the
// tests' own (tests/windows/explorer_drop.cpp) starts the scan with the
// command line that a drop gives, and the test reads what the user sees and
// the map files' bytes afterwards. And the READMEs' folder loops for
// mapscripts.exe, run by wine's cmd as written.
//
// A drop gives the scan a console window of its own, on which it asks and
// then waits for a key. Wine has a console to give only on a terminal, so
// most cases give the scan pipes instead, and --ask with the answers piped
// in; the console cases run the drop on a terminal made by script(1) and
// type the answers on it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "map_builder.h"
#include "run_tool.h"

namespace {

using mapbuild::Bytes;
using mapbuild::MapBuilder;
using testing_support::RunningTool;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::windowsPath;

const char* const kWhyNotHere =
    "a drop starts mapscripts-scan.exe through CreateProcessW under wine (the windows stage, which names the "
    "Windows program that starts it in MAPSCRIPTS_EXPLORER_DROP)";
const char* const kWhyNoCmd = "the batch files run under wine's cmd, with the Windows build (the windows stage)";
const char* const kPrompt = " is bugged\nDo you want fix it? <y/n/a/q>";
const char* const kToolPrompt = " is bugged\nDo you want fix it? <y/n>";
const char* const kCloseWindow = "Press any key to close this window.";

std::string fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// The Windows program that starts a program as a drop does, from the
// windows stage's build.
std::string explorerDrop() { return fromEnvironment("MAPSCRIPTS_EXPLORER_DROP"); }

bool dropsCanRun() { return testing_support::runsWindowsBuild() && !explorerDrop().empty(); }

std::string scanExe() { return testing_support::scanPath(); }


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

// What `mapscripts f` writes for the bugged map.
const Bytes& repairedMap() {
    static const Bytes repaired = [] {
        const TempDir dir;
        const std::string map = dir.write("bugged.map", buggedMap());
        const RunResult result = runTool({"f", map});
        EXPECT_EQ(result.exitStatus, 0) << result.out;
        return mapbuild::readFile(map.c_str());
    }();
    return repaired;
}

struct Counts {
    int files = 0;
    int bugged = 0;
    int repaired = 0;
};

std::string summary(const Counts& counts) {
    return "Files: " + std::to_string(counts.files) + ", bugged: " + std::to_string(counts.bugged) +
           ", repaired: " + std::to_string(counts.repaired) + ", damaged: 0, not maps: 0, could not be read: 0\n";
}

// What the scan says of a bugged map it asked about.
std::string asked(const std::string& path, bool repaired) {
    return path + kPrompt + "\n" + path + (repaired ? " is repaired\n" : " is left as it was\n");
}

// A clean map's bytes and last change, to tell that nothing wrote it.
struct Untouched {
    std::string path;
    Bytes bytes;
    timespec changed{};

    explicit Untouched(std::string file) : path(std::move(file)), bytes(mapbuild::readFile(path.c_str())) {
        struct stat status{};
        stat(path.c_str(), &status);
        changed = status.st_mtim;
    }

    void expectUntouched() const {
        SCOPED_TRACE(path);
        EXPECT_EQ(mapbuild::readFile(path.c_str()), bytes);
        struct stat status{};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, changed.tv_sec);
        EXPECT_EQ(status.st_mtim.tv_nsec, changed.tv_nsec);
    }
};

// A drop of `names` (Windows paths, or options like --ask before them) on
// `program` (a Windows path), the answers piped in. The helper says on
// standard error how long the command line was.
RunResult dropOn(const std::string& program, const std::vector<std::string>& names, const std::string& answers,
                 bool cutAsWineCuts = false) {
    const TempDir work;
    std::string list;
    for (const std::string& name : names) {
        list += name + "\n";
    }
    const std::string listFile = work.write("names.txt", {list.begin(), list.end()});
    RunOptions options;
    options.program = explorerDrop();
    options.input = answers;
    // The helper says the command line's length before it starts anything.
    // Without that line wine did not start the helper at all, which it now
    // and then fails to do under load, and no file was touched: the drop is
    // made again.
    constexpr int kTries = 3;
    RunResult result;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        result = cutAsWineCuts ? runTool({"--cut", program, windowsPath(listFile)}, options)
                               : runTool({program, windowsPath(listFile)}, options);
        if (result.err.find("command line: ") != std::string::npos) {
            break;
        }
    }
    return result;
}

RunResult dropOnTheScan(const std::vector<std::string>& names, const std::string& answers) {
    return dropOn(windowsPath(scanExe()), names, answers);
}

std::string commandLineLength(const RunResult& result) {
    const std::string mark = "command line: ";
    const std::size_t at = result.err.find(mark);
    return at == std::string::npos ? "" : result.err.substr(at + mark.size(), result.err.find(' ', at + mark.size()) -
                                                                                 at - mark.size());
}

// Every character that cmd reads as its own, once in a name that Explorer
// leaves as it is and once in one that it quotes for its spaces; names in
// Cyrillic, Chinese and with an emoji, which is two UTF-16 units.
TEST(ExplorerDrop, HandsEveryNameOnWhole) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    std::vector<std::string> names;
    for (const std::string character : {"&", "%", "^", "(", ")", "!", ",", ";", "="}) {
        names.push_back("a" + character + "b" + character + ".map");
        names.push_back("a " + character + " b.map");
    }
    const std::string emoji = "\xF0\x9F\x97\xBA";
    for (const std::string& name : {std::string("карта.map"), std::string("地图 地图.map"), emoji + ".map",
                                     "a " + emoji + " b.map"}) {
        names.push_back(name);
    }
    names.push_back("100%sure%.map");
    const TempDir dir;
    std::vector<std::string> dropped = {"--ask"};
    std::string expected;
    std::string answers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        dropped.push_back(windowsPath(dir.write(names[i], buggedMap())));
        // The Cyrillic map's repair is declined.
        const bool repair = names[i] != "карта.map";
        answers += repair ? "y\n" : "n\n";
        expected += asked(dropped.back(), repair);
    }
    const Untouched clean(dir.write("clean & 100%.map", cleanMap()));
    dropped.push_back(windowsPath(clean.path));
    // A folder whose name holds them too: its maps are named below it.
    ASSERT_EQ(mkdir(dir.file("mods & 100% (x)!").c_str(), 0755), 0);
    const std::string inFolder = dir.write("mods & 100% (x)!/in ^ folder;=.map", buggedMap());
    dropped.push_back(windowsPath(dir.file("mods & 100% (x)!")));
    answers += "y\n";
    expected += asked(windowsPath(dir.file("mods & 100% (x)!")) + "\\in ^ folder;=.map", true);
    const int bugged = static_cast<int>(names.size()) + 1;

    const RunResult result = dropOnTheScan(dropped, answers);
    EXPECT_EQ(result.out, expected + summary({bugged + 1, bugged, bugged - 1}));
    EXPECT_EQ(result.exitStatus, 0);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mapbuild::readFile(dir.file(name).c_str()), name == "карта.map" ? buggedMap() : repairedMap());
    }
    EXPECT_EQ(mapbuild::readFile(inFolder.c_str()), repairedMap());
    clean.expectUntouched();
}

// 300 maps whose names fill the command line to the last character that
// surely arrived whole: at Windows' last, the line may have been cut. Every
// tenth map is bugged, and of those every other repair is declined.
TEST(ExplorerDrop, TakesAsManyMapsAsTheCommandLineHolds) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    constexpr int kMaps = 300;
    constexpr std::size_t kLongestLine = 32765;  // one short of 32,767 with its end
    const TempDir dir;
    const std::string folder = windowsPath(dir.path()) + "\\";
    // The program's quoted path, --ask, and for each name a space, its
    // quotes and the folder.
    std::size_t room = windowsPath(scanExe()).size() + 2 + 6;
    room = kLongestLine - room - kMaps * (3 + folder.size());
    std::vector<std::string> dropped = {"--ask"};
    std::vector<std::string> paths;
    std::string expected;
    std::string answers;
    Counts counts{kMaps, 0, 0};
    std::vector<Untouched> cleanMaps;
    for (int i = 0; i < kMaps; ++i) {
        std::string name = "map " + std::to_string(1000 + i) + " ";
        const std::size_t length = room / kMaps + (static_cast<std::size_t>(i) < room % kMaps ? 1 : 0);
        name += std::string(length - name.size() - 4, 'x') + ".map";
        const bool bugged = i % 10 == 3;
        paths.push_back(dir.write(name, bugged ? buggedMap() : cleanMap()));
        dropped.push_back(folder + name);
        if (bugged) {
            const bool repair = counts.bugged % 2 == 0;
            ++counts.bugged;
            counts.repaired += repair ? 1 : 0;
            answers += repair ? "y\n" : "n\n";
            expected += asked(dropped.back(), repair);
        } else {
            cleanMaps.emplace_back(paths.back());
        }
    }
    const RunResult result = dropOnTheScan(dropped, answers);
    ASSERT_EQ(commandLineLength(result), std::to_string(kLongestLine)) << result.err;
    EXPECT_EQ(result.out, expected + summary(counts));
    EXPECT_EQ(result.exitStatus, 0);
    for (int i = 3, bugged = 0; i < kMaps; i += 10, ++bugged) {
        SCOPED_TRACE(paths[static_cast<std::size_t>(i)]);
        EXPECT_EQ(mapbuild::readFile(paths[static_cast<std::size_t>(i)].c_str()),
                  bugged % 2 == 0 ? repairedMap() : buggedMap());
    }
    for (const Untouched& clean : cleanMaps) {
        clean.expectUntouched();
    }
}

// A drop whose command line wine cut at 32,766 characters, as Windows
// would have refused it: inside a quoted name, and right after the folder
// of a name without quotes, where the piece left is the folder itself,
// which holds the maps that the cut left out. The names that arrived whole
// are checked, and those alone; a plain line says how many arrived.
TEST(ExplorerDrop, ACutDropSaysHowManyNamesArrivedAndChecksThoseAlone) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    constexpr std::size_t kCutAt = 32766;
    constexpr std::size_t kNameLength = 80;
    constexpr int kLeftOut = 10;
    for (const bool quoted : {true, false}) {
        SCOPED_TRACE(quoted ? "cut inside a quoted name" : "cut after the folder of a name without quotes");
        const TempDir dir;
        ASSERT_EQ(mkdir(dir.file("drop").c_str(), 0755), 0);
        const std::string folder = windowsPath(dir.file("drop"));
        const std::string program = windowsPath(scanExe());
        // Each name's entry: a space, its quotes, the folder, a backslash.
        const std::size_t entry = 1 + (quoted ? 2 : 0) + folder.size() + 1 + kNameLength;
        // What the cut keeps of the cut entry: `"FOLDER\map ` or `FOLDER\`.
        const std::size_t kept = quoted ? 1 + 1 + folder.size() + 1 + 4 : 1 + folder.size() + 1;
        const std::size_t room = kCutAt - (program.size() + 2) - kept;
        const int whole = static_cast<int>(room / entry);
        const std::size_t longer = room % entry;
        std::vector<std::string> dropped;
        std::vector<Untouched> maps;
        for (int i = 0; i < whole + 1 + kLeftOut; ++i) {
            std::string name = (quoted ? "map " : "m") + std::to_string(1000 + i) + (quoted ? " " : "");
            const std::size_t length = kNameLength + (i == 0 ? longer : 0);
            name += std::string(length - name.size() - 4, 'x') + ".map";
            maps.emplace_back(dir.write("drop/" + name, buggedMap()));
            dropped.push_back(folder + "\\" + name);
        }
        const RunResult result = dropOn(program, dropped, "", true);
        ASSERT_NE(result.err.find("cut to 32766 characters"), std::string::npos) << result.err;
        std::string expected = "Windows passed only the first " + std::to_string(whole) +
                               " of the items you dropped. Drop their folder instead.\n";
        for (int i = 0; i < whole; ++i) {
            expected += dropped[static_cast<std::size_t>(i)] + " is bugged\n";
        }
        EXPECT_EQ(result.out, expected + summary({whole, whole, 0}));
        EXPECT_EQ(result.exitStatus, 2);
        for (const Untouched& map : maps) {
            map.expectUntouched();
        }
    }
}

// Folders below `base` (a Windows path) whose names hold spaces, up to a
// path of exactly `length` characters: names of 100 characters, the last
// one what is left.
std::string folderOfLength(const std::string& base, std::size_t length) {
    std::string path = base;
    while (path.size() < length) {
        const std::size_t left = length - path.size();
        const std::size_t size = left <= 101 ? left - 1 : left - 101 >= 2 ? 100 : 90;
        std::string name = "long folder " + std::to_string(path.size()) + std::string(size, 'x');
        name.resize(size);
        // A name ending in a space or a dot is one that Windows trims.
        name.back() = 'x';
        path += "\\" + name;
    }
    return path;
}

std::string linuxPath(const std::string& windows) {
    std::string converted = windows.substr(2);
    for (char& character : converted) {
        character = character == '\\' ? '/' : character;
    }
    return converted;
}

// A dropped folder of 300 characters, and one of 1,000, made through the
// \\?\ form: its maps, in folders below it too, and a map beside it.
TEST(ExplorerDrop, ChecksFoldersOfAnyPathLength) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    for (const std::size_t length : {std::size_t{300}, std::size_t{1000}}) {
        SCOPED_TRACE(length);
        const TempDir dir;
        const std::string folder = folderOfLength(windowsPath(dir.path()), length);
        ASSERT_EQ(folder.size(), length);
        RunOptions options;
        options.program = explorerDrop();
        const RunResult made = runTool({"--make-folder", folder + "\\deeper"}, options);
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        const std::string bugged = linuxPath(folder + "\\bugged.map");
        const std::string deeper = linuxPath(folder + "\\deeper\\below.MAP");
        const std::string beside = folder.substr(0, folder.rfind('\\')) + "\\beside it.map";
        const std::string besidePath = linuxPath(beside);
        for (const std::string& map : {bugged, deeper, besidePath}) {
            ASSERT_TRUE(mapbuild::writeFile(map.c_str(), buggedMap())) << map;
        }
        ASSERT_TRUE(mapbuild::writeFile(linuxPath(folder + "\\clean.map").c_str(), cleanMap()));
        const Untouched clean(linuxPath(folder + "\\clean.map"));

        const RunResult result = dropOnTheScan({"--ask", folder, beside}, "y\ny\nn\n");
        EXPECT_EQ(result.out, asked(folder + "\\bugged.map", true) + asked(folder + "\\deeper\\below.MAP", true) +
                                  asked(beside, false) + summary({4, 3, 2}));
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(mapbuild::readFile(bugged.c_str()), repairedMap());
        EXPECT_EQ(mapbuild::readFile(deeper.c_str()), repairedMap());
        EXPECT_EQ(mapbuild::readFile(besidePath.c_str()), buggedMap());
        clean.expectUntouched();
    }
}

// The C: drive of wine's prefix.
std::string driveC() {
    const std::string prefix = fromEnvironment("WINEPREFIX");
    return (prefix.empty() ? fromEnvironment("HOME") + "/.wine" : prefix) + "/drive_c";
}

// The install folder C:\a=b\100%\, removed with all it holds.
struct InstallFolder {
    std::string top = driveC() + "/a=b";
    std::string exe = "C:\\a=b\\100%\\mapscripts-scan.exe";

    InstallFolder() {
        std::filesystem::create_directories(top + "/100%");
        std::filesystem::copy_file(scanExe(), top + "/100%/mapscripts-scan.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~InstallFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(top, ignored);
    }
};

TEST(ExplorerDrop, RunsFromAnInstallFolderWithAnEqualsAndAPercentSign) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const InstallFolder install;
    const TempDir dir;
    const std::string bugged = dir.write("my map.map", buggedMap());
    const Untouched clean(dir.write("clean.map", cleanMap()));
    const std::vector<std::string> names = {windowsPath(bugged), windowsPath(clean.path)};
    const RunResult result = dropOn(install.exe, {"--ask", names[0], names[1]}, "y\n");
    EXPECT_EQ(result.out, asked(names[0], true) + summary({2, 1, 1}));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(mapbuild::readFile(bugged.c_str()), repairedMap());
    clean.expectUntouched();
}

// Without a console, as in a pipe, the drop only checks: it asks nothing,
// reads no answer, and does not wait for a key.
TEST(ExplorerDrop, WithoutAConsoleChecksAndNeverWaits) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const TempDir dir;
    const std::string bugged = dir.write("bugged map.map", buggedMap());
    const Untouched clean(dir.write("clean.map", cleanMap()));
    const RunResult result = dropOnTheScan({windowsPath(bugged), windowsPath(clean.path)}, "y\ny\n");
    EXPECT_EQ(result.out, windowsPath(bugged) + " is bugged\n" + summary({2, 1, 0}));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(mapbuild::readFile(bugged.c_str()), buggedMap());
    clean.expectUntouched();
}

std::string onPath(const std::string& program) {
    const std::string path = fromEnvironment("PATH");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        end = end == std::string::npos ? path.size() : end;
        const std::string candidate = path.substr(start, end - start) + "/" + program;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char character : word) {
        quoted += character == '\'' ? std::string("'\\''") : std::string(1, character);
    }
    return quoted + "'";
}

// What a terminal shows of wine's console output: a cursor moved forward
// over N cells shows N spaces, other control sequences and carriage
// returns show nothing.
std::string shownOnTerminal(const std::string& raw) {
    std::string shown;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '\x1b' && at + 1 < raw.size() && raw[at + 1] == '[') {
            const std::size_t start = at + 2;
            at = start;
            while (at < raw.size() && !(raw[at] >= 0x40 && raw[at] <= 0x7e)) {
                ++at;
            }
            if (at < raw.size() && raw[at] == 'C') {
                const std::string cells = raw.substr(start, at - start);
                shown += std::string(cells.empty() ? 1 : std::stoul(cells), ' ');
            }
        } else if (raw[at] != '\r') {
            shown += raw[at];
        }
    }
    return shown;
}

// A drop of `names` (Windows paths) on `program` (a Windows path), on a
// console: alone on it, as Explorer leaves a program on a window of its
// own, or sharing it with the program that started it. The terminal is
// script(1)'s, wide enough that no line wraps. Wine's console takes the
// terminal's bytes as they come, and echoes them itself, once it reads;
// keys typed before that reach it the same way only when the terminal
// neither echoes them nor turns a carriage return into a line feed, nor
// takes Ctrl-Z for itself. Ctrl-C reaches wine as the terminal's SIGINT,
// which wine hands on as the console's Ctrl-C.
class ConsoleDrop {
public:
    ConsoleDrop(const std::string& program, const std::vector<std::string>& names, bool alone, bool cut = false) {
        std::string list;
        for (const std::string& name : names) {
            list += name + "\n";
        }
        const std::string listFile = work_.write("names.txt", {list.begin(), list.end()});
        const std::string command =
            "stty cols 500 rows 50 -icrnl -echo susp undef; exec $MAPSCRIPTS_TOOL_WRAPPER " +
            shellQuoted(explorerDrop()) + (alone ? " --alone " : " ") + (cut ? "--cut " : "") + shellQuoted(program) + " " +
            shellQuoted(windowsPath(listFile));
        RunOptions options;
        options.program = onPath("script");
        options.rawArgv = true;
        options.inputPipe = true;
        drop_ = std::make_unique<RunningTool>(std::vector<std::string>{"script", "-qec", command, "/dev/null"},
                                              options);
    }

    // The terminal gets wine's drawing of the console, in which a space may
    // be a move of the cursor: `text` is best one without spaces.
    bool waitForOutput(const std::string& text) { return drop_->waitForOutput(text, 60); }
    void type(const std::string& keys) { drop_->send(keys); }
    // Still running half a second after it said `text`: it waits.
    bool waitsAfter(const std::string& text) {
        if (!drop_->waitForOutput(text, 60)) {
            return false;
        }
        usleep(500000);
        return drop_->running();
    }

    // What the terminal showed after the helper's own line, which comes
    // first but for the terminal's echo of keys typed before its echo was
    // turned off, and the exit status.
    RunResult finish() {
        RunResult result = drop_->finish(60);
        result.out = shownOnTerminal(result.out);
        const std::size_t helper = result.out.find("command line: ");
        EXPECT_NE(helper, std::string::npos) << result.out;
        result.out.erase(0, result.out.find('\n', helper) + 1);
        return result;
    }

private:
    TempDir work_;
    std::unique_ptr<RunningTool> drop_;
};

bool consoleDropsCanRun() { return dropsCanRun() && !onPath("script").empty(); }

// The summary line in a window of the scan's own, which says how many maps
// are still bugged too.
std::string windowSummary(const Counts& counts) {
    std::string line = summary(counts);
    line.insert(line.size() - 1, ", still bugged: " + std::to_string(counts.bugged - counts.repaired));
    return line;
}

// A path on wine's drive C: as the Linux file system has it.
std::string onDriveC(const std::string& windows) { return driveC() + linuxPath(windows); }

// What a window of the program's own showed before its last two lines,
// the one that names the copy of the window's text and the wait for a key,
// which must end it; and that copy's path.
struct WindowText {
    std::string shown;
    std::string copy;
};

WindowText windowText(const std::string& out) {
    const std::string before = "What this window shows is kept in ";
    const std::string after = std::string(" (to attach to a bug report).\n") + kCloseWindow;
    const std::size_t at = out.rfind(before);
    if (at == std::string::npos || !out.ends_with(after)) {
        ADD_FAILURE() << "the window did not end with the line that names the copy of its text, and the wait:\n"
                      << out;
        return {out, ""};
    }
    return {out.substr(0, at), out.substr(at + before.size(), out.size() - after.size() - at - before.size())};
}

std::string shownInTheWindow(const RunResult& result) { return windowText(result.out).shown; }

const char* const kWhyNoConsole = "no script(1) to give wine a terminal, on which it gives the program a console";

// Alone on its console, as Explorer leaves the scan on a window of its own,
// the scan asks without --ask and then waits for a key; sharing it with the
// program that started it, it asks and returns.
TEST(ExplorerDrop, OnAConsoleAsksAndAloneWaitsForAKey) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone on its console" : "on the console of the program that started it");
        const TempDir dir;
        const std::string bugged = dir.write("bugged map.map", buggedMap());
        const Untouched clean(dir.write("clean.map", cleanMap()));
        ConsoleDrop drop(windowsPath(scanExe()), {windowsPath(bugged), windowsPath(clean.path)}, alone);
        ASSERT_TRUE(drop.waitForOutput("Do you want fix it? <y/n/a/q>"));
        drop.type("y\r");
        if (alone) {
            EXPECT_TRUE(drop.waitsAfter(kCloseWindow)) << "the scan did not wait for a key";
            drop.type("x");
        }
        const RunResult result = drop.finish();
        // The console echoes the answer typed.
        const std::string shown = windowsPath(bugged) + kPrompt + "y\n" + windowsPath(bugged) + " is repaired\n";
        if (alone) {
            EXPECT_EQ(shownInTheWindow(result), shown + windowSummary({2, 1, 1}));
        } else {
            EXPECT_EQ(result.out, shown + summary({2, 1, 1}));
        }
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(mapbuild::readFile(bugged.c_str()), repairedMap());
        clean.expectUntouched();
    }
}

// At one prompt, answers typed ahead answer the maps after it, each on a
// line of its own; a repairs that map and every later one, q leaves them,
// and Ctrl-Z ends the input, which leaves them too. Every map says what
// became of it, and no later map is asked about.
TEST(ExplorerDrop, OneAnswerOnTheConsoleDecidesForEveryLaterMap) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    struct Case {
        const char* name;
        // Typed at the first prompt, and at the prompt that follows.
        const char* first;
        const char* next;
        // Shown after the first prompt: the console's echo.
        const char* echoed;
        bool repaired[4];
        bool asked[4];
        int exitStatus;
    };
    const Case cases[] = {
        {"yn typed ahead, then a", "yn\r", "a\r", "yn", {true, false, true, true}, {true, true, true, false}, 0},
        {"q", "q\r", nullptr, "q", {false, false, false, false}, {true, false, false, false}, 0},
        {"Ctrl-Z", "\x1a\r", nullptr, "^Z", {false, false, false, false}, {true, false, false, false}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        std::vector<std::string> paths;
        for (int i = 0; i < 4; ++i) {
            paths.push_back(windowsPath(dir.write("map" + std::to_string(i) + ".map", buggedMap())));
        }
        ConsoleDrop drop(windowsPath(scanExe()), paths, true);
        ASSERT_TRUE(drop.waitForOutput("Do you want fix it? <y/n/a/q>"));
        drop.type(c.first);
        if (c.next != nullptr) {
            // Typed as soon as the map is named: the console keeps the keys
            // until the scan reads them.
            ASSERT_TRUE(drop.waitForOutput(paths[2]));
            drop.type(c.next);
        }
        EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
        drop.type("x");
        const RunResult result = drop.finish();
        std::string expected;
        int repaired = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            expected += paths[i] + (c.asked[i] ? kPrompt : " is bugged");
            // The console shows the lines typed; the line of an answer
            // typed ahead the scan ends itself.
            expected += i == 0 ? std::string(c.echoed) + "\n" : i == 2 && c.next != nullptr ? "a\n" : "\n";
            expected += paths[i] + (c.repaired[i] ? " is repaired\n" : " is left as it was\n");
            repaired += c.repaired[i] ? 1 : 0;
        }
        EXPECT_EQ(shownInTheWindow(result), expected + windowSummary({4, 4, repaired}));
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(mapbuild::readFile(linuxPath(paths[i]).c_str()), c.repaired[i] ? repairedMap() : buggedMap());
        }
    }
}

// A double-click starts a program alone on a console window of its own,
// with nothing dropped: a few lines for a person, and no command line's
// options.
TEST(ExplorerDrop, ADoubleClickSaysWhatToDragWhere) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const std::string tool = testing_support::toolPath();
    for (const std::string& program : {scanExe(), tool}) {
        SCOPED_TRACE(program);
        const bool scan = program == scanExe();
        ConsoleDrop drop(windowsPath(program), {}, true);
        EXPECT_TRUE(drop.waitsAfter(kCloseWindow)) << "it did not wait for a key";
        drop.type("x");
        const RunResult result = drop.finish();
        const std::string readme = windowsPath(program.substr(0, program.rfind('/'))) + "\\README.txt";
        const std::string intro =
            scan ? "mapscripts-scan checks Fallout 2 maps for a known defect in their script section and repairs "
                   "them.\nTo use it, drag map files, or the folder that holds them (a mod's data\\maps), onto "
                   "mapscripts-scan.exe in Explorer.\nIt asks before it repairs a map, and this window stays open "
                   "until you press a key.\n"
                 : "mapscripts checks one Fallout 2 map for a known defect in its script section and repairs it.\n"
                   "To use it, drag a map file onto mapscripts.exe in Explorer; for several maps or folders, drag "
                   "them onto mapscripts-scan.exe.\n";
        EXPECT_EQ(shownInTheWindow(result), intro + "More in " + readme + "\n");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

// Maps dropped on mapscripts.exe, which would judge the last alone: it
// says that it takes one, and judges none.
TEST(ExplorerDrop, SeveralMapsDroppedOnMapscriptsSayItTakesOne) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const TempDir dir;
    std::vector<Untouched> maps;
    std::vector<std::string> names;
    for (const char* name : {"first.map", "second map.map", "third.map"}) {
        maps.emplace_back(dir.write(name, buggedMap()));
        names.push_back(windowsPath(maps.back().path));
    }
    ConsoleDrop drop(windowsPath(testing_support::toolPath()), names, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow)) << "it did not wait for a key";
    drop.type("x");
    const RunResult result = drop.finish();
    EXPECT_EQ(shownInTheWindow(result), "mapscripts.exe takes one map at a time: drag several maps, or their "
                                        "folder, onto mapscripts-scan.exe.\n");
    EXPECT_EQ(result.exitStatus, 2);
    for (const Untouched& map : maps) {
        map.expectUntouched();
    }
}

// Ctrl-C at a prompt, in a window of its own: the scan says what it did,
// and the window waits for a key before the scan ends as Ctrl-C ends a
// console program (STATUS_CONTROL_C_EXIT, whose last byte wine passes on).
TEST(ExplorerDrop, CtrlCInAWindowOfItsOwnLeavesTheLastLinesUntilAKey) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const TempDir dir;
    const std::string first = windowsPath(dir.write("first.map", buggedMap()));
    const std::string second = windowsPath(dir.write("second.map", buggedMap()));
    const Untouched third(dir.write("third.map", buggedMap()));
    ConsoleDrop drop(windowsPath(scanExe()), {first, second, windowsPath(third.path)}, true);
    ASSERT_TRUE(drop.waitForOutput(first));
    drop.type("y\r");
    // Ctrl-C while the scan waits for the answer.
    ASSERT_TRUE(drop.waitForOutput(second));
    sleep(1);
    drop.type("\x03");
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow)) << "the window did not wait for a key";
    drop.type("x");
    const RunResult result = drop.finish();
    EXPECT_EQ(shownInTheWindow(result), first + kPrompt + "y\n" + first + " is repaired\n" + second + kPrompt +
                                            "\n" + "Stopped before the end: 1 not scanned\n" +
                                            windowSummary({2, 2, 1}));
    constexpr int kControlCExit = 0xC000013A & 0xFF;
    EXPECT_EQ(result.exitStatus, kControlCExit);
    EXPECT_EQ(mapbuild::readFile(linuxPath(first).c_str()), repairedMap());
    EXPECT_EQ(mapbuild::readFile(linuxPath(second).c_str()), buggedMap());
    third.expectUntouched();
}

// The Windows program that holds a file open as a mapper may, from the
// windows stage's build.
std::string holdOpen() { return fromEnvironment("MAPSCRIPTS_HOLD_OPEN"); }

// A map that another program holds open: with no sharing the scan cannot
// read it; sharing it with readers alone, the scan finds it bugged and
// cannot write it. Either way it says so plainly, counts it as not read or
// as not written, and goes on with the next map.
TEST(MapsOutOfReach, AMapAnotherProgramHoldsOpenIsLeftAsItWasAndCounted) {
    if (!dropsCanRun() || holdOpen().empty()) {
        GTEST_SKIP() << "sharing modes are Windows', which wine keeps between Windows programs (the windows stage, "
                        "which names the holding program in MAPSCRIPTS_HOLD_OPEN)";
    }
    for (const bool shareRead : {false, true}) {
        SCOPED_TRACE(shareRead ? "shared with readers" : "shared with nobody");
        const TempDir dir;
        const Untouched held(dir.write("held.map", buggedMap()));
        const std::string other = dir.write("other.map", buggedMap());
        RunOptions holding;
        holding.program = holdOpen();
        holding.inputPipe = true;
        RunningTool holder(shareRead ? std::vector<std::string>{"--share-read", windowsPath(held.path)}
                                     : std::vector<std::string>{windowsPath(held.path)},
                           holding);
        ASSERT_TRUE(holder.waitForOutput("held", 60));
        RunOptions options;
        options.program = scanExe();
        const RunResult result = runTool({"--fix", windowsPath(held.path), windowsPath(other)}, options);
        const RunResult holderEnd = holder.finish(60);
        EXPECT_EQ(holderEnd.exitStatus, 0) << holderEnd.err;
        const std::string heldLine = windowsPath(held.path) + " is open in another program and was left as it was\n";
        EXPECT_EQ(result.out, (shareRead ? windowsPath(held.path) + " is bugged\n" : std::string()) + heldLine +
                                  windowsPath(other) + " is bugged\n" + windowsPath(other) + " is repaired\n" +
                                  "Files: 2, bugged: " + (shareRead ? "2" : "1") +
                                  ", repaired: 1, damaged: 0, not maps: 0, could not be read: " +
                                  (shareRead ? "0, could not be written: 1\n" : "1\n"));
        EXPECT_EQ(result.exitStatus, 2);
        held.expectUntouched();
        EXPECT_EQ(mapbuild::readFile(other.c_str()), repairedMap());
    }
}

// Sets or clears the file's immutable flag; false where the file system or
// the user may not.
bool setImmutable(const std::string& path, bool immutable) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return set;
}

// Gives the map the Read-only attribute. Wine shows a file that nobody may
// write as Read-only, but the windows stage runs as root, whom permission
// bits do not stop: the file is made immutable as well, which stops root,
// so that the scan meets what a Read-only map is to a user on Windows.
// False where the file system or the user cannot make it immutable.
bool makeReadOnly(const std::string& path) { return chmod(path.c_str(), 0444) == 0 && setImmutable(path, true); }

const char* const kWhyNoReadOnly =
    "this file system or user cannot make a file immutable, which a read-only file needs against wine run as root";

// The scan says it plainly; mapscripts.exe says what scripts have always
// read of a map it may not write.
TEST(MapsOutOfReach, AReadOnlyMapIsLeftAsItWasAndSaysWhatToClear) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const TempDir dir;
    const std::string path = dir.write("from a disc.map", buggedMap());
    const Untouched readOnly(path);
    if (!makeReadOnly(path)) {
        GTEST_SKIP() << kWhyNoReadOnly;
    }
    const RunResult tool = runTool({"f", windowsPath(path)});
    RunOptions options;
    options.program = scanExe();
    const RunResult result = runTool({"--fix", windowsPath(path)}, options);
    ASSERT_TRUE(setImmutable(path, false));
    EXPECT_EQ(tool.out, "Can not open file: " + windowsPath(path) + "\n");
    EXPECT_EQ(tool.exitStatus, 2);
    EXPECT_EQ(result.out, windowsPath(path) + " is bugged\n" + windowsPath(path) +
                              " is read-only and was left as it was: clear Read-only in its Properties to repair it\n"
                              "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, "
                              "could not be written: 1\n");
    EXPECT_EQ(result.exitStatus, 2);
    readOnly.expectUntouched();
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder holding the tool, as the zip unpacks.
struct Package {
    TempDir dir;

    Package() {
        const std::string tool = dir.write("mapscripts.exe", mapbuild::readFile(testing_support::toolPath()));
        chmod(tool.c_str(), 0755);
    }
};

// Runs of the tool in one batch file share its piped input, and each takes
// its own answer from it.
TEST(BatchFiles, EachRunOfTheToolTakesItsOwnPipedAnswer) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << kWhyNoCmd;
    }
    const Package package;
    package.dir.write("first.map", buggedMap());
    package.dir.write("second map.map", buggedMap());
    const std::string batch = "@echo off\r\nmapscripts first.map\r\nmapscripts \"second map.map\"\r\n";
    package.dir.write("answers.bat", {batch.begin(), batch.end()});
    RunOptions options;
    options.program = "cmd";
    options.workingDirectory = package.dir.path();
    options.input = "n\ny\n";
    const RunResult result = runTool({"/c", "answers.bat"}, options);
    EXPECT_EQ(result.out, std::string("first.map") + kToolPrompt + "second map.map" + kToolPrompt);
    EXPECT_EQ(mapbuild::readFile(package.dir.file("first.map").c_str()), buggedMap());
    EXPECT_EQ(mapbuild::readFile(package.dir.file("second map.map").c_str()), repairedMap());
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
        GTEST_SKIP() << kWhyNoCmd;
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

// ---- The drop window for a person ----

// The window's answers to what a person does there, and the copy of its
// text: the keys typed while the scan works close nothing, and every line
// of the window is in the copy.
TEST(DropWindow, KeysTypedDuringTheWorkLeaveTheResultsUntilANewKey) {
    if (!consoleDropsCanRun() || holdOpen().empty()) {
        GTEST_SKIP() << kWhyNoConsole << "; or no program to hold the map as another writer (MAPSCRIPTS_HOLD_OPEN)";
    }
    const TempDir dir;
    const std::string bugged = dir.write("bugged.map", buggedMap());
    ConsoleDrop drop(windowsPath(scanExe()), {windowsPath(bugged)}, true);
    ASSERT_TRUE(drop.waitForOutput("<y/n/a/q>"));
    // Another run writes the map once it is read: the repair that the
    // answer asks for waits for it, and the keys are typed meanwhile,
    // after the answer's line.
    RunOptions holding;
    holding.program = holdOpen();
    holding.inputPipe = true;
    RunningTool holder({"--as-a-writer", windowsPath(bugged)}, holding);
    ASSERT_TRUE(holder.waitForOutput("held", 60));
    drop.type("y\r");
    drop.type("zz\r");
    const RunResult holderEnd = holder.finish(60);
    EXPECT_EQ(holderEnd.exitStatus, 0) << holderEnd.err;
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow)) << "the keys typed during the work closed the window";
    drop.type("x");
    const RunResult result = drop.finish();
    const WindowText window = windowText(result.out);
    const std::string shown = windowsPath(bugged) + kPrompt + "y\n" + windowsPath(bugged) + " is repaired\n" +
                              windowSummary({1, 1, 1});
    EXPECT_EQ(window.shown, shown);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(mapbuild::readFile(bugged.c_str()), repairedMap());
    // The copy: Windows line ends, for Notepad.
    EXPECT_TRUE(window.copy.starts_with("C:\\users\\")) << window.copy;
    EXPECT_TRUE(window.copy.find("\\AppData\\Local\\mapscripts\\mapscripts-scan ") != std::string::npos) << window.copy;
    std::string copied = readText(onDriveC(window.copy));
    EXPECT_EQ(copied.find("\n\n"), std::string::npos);
    for (std::size_t at = 0; (at = copied.find("\r\n", at)) != std::string::npos;) {
        copied.erase(at, 1);
    }
    EXPECT_EQ(copied, shown);
}

// Each run's copy is a file of its own; the oldest go, so that the folder
// keeps the last ten.
TEST(DropWindow, TheCopiesOfTheLastTenRunsAreKept) {
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    std::string folder;
    for (int run = 0; run < 12; ++run) {
        ConsoleDrop drop(windowsPath(testing_support::toolPath()), {}, true);
        EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
        drop.type("x");
        const WindowText window = windowText(drop.finish().out);
        folder = onDriveC(window.copy.substr(0, window.copy.rfind('\\')));
        ASSERT_TRUE(std::filesystem::exists(onDriveC(window.copy))) << window.copy;
    }
    std::size_t copies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        copies += entry.path().extension() == ".txt" ? 1 : 0;
    }
    EXPECT_EQ(copies, 10u);
}

// A drop that Windows cut says so first and again at the end, after the
// summary, where a person looks when the work is done.
TEST(DropWindow, ACutDropSaysAgainAtTheEndHowManyItemsArrived) {
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const TempDir dir;
    const std::string folder = windowsPath(dir.path());
    const std::string program = windowsPath(scanExe());
    constexpr std::size_t kNameLength = 100;
    const std::size_t entry = 1 + folder.size() + 1 + kNameLength;
    // The cut falls in the middle of a name: its piece is left out.
    const std::size_t room = 32766 - (program.size() + 2) - entry / 2;
    const int whole = static_cast<int>(room / entry);
    std::vector<std::string> names;
    for (int i = 0; i < whole + 5; ++i) {
        std::string name = "m" + std::to_string(1000 + i);
        name += std::string(kNameLength - name.size() - 4, 'x') + ".map";
        names.push_back(windowsPath(dir.write(name, cleanMap())));
    }
    ConsoleDrop drop(program, names, true, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
    drop.type("x");
    const RunResult result = drop.finish();
    const std::string cut = "Windows passed only the first " + std::to_string(whole) +
                            " of the items you dropped. Drop their folder instead.\n";
    // After the helper's own line.
    EXPECT_EQ(shownInTheWindow(result), "cut to 32766 characters\n" + cut + windowSummary({whole, 0, 0}) + cut);
    EXPECT_EQ(result.exitStatus, 2);
}

// A cut line that ends at a backslash and a quote, as a quoted name of a
// folder ends ("D:\", or a name with a space and a backslash at its end):
// the C library takes that quote as a character of the name, which goes
// on past the cut, so the piece is left out like any other.
TEST(ExplorerDrop, ACutAtABackslashAndAQuoteLeavesThePieceOut) {
    if (!dropsCanRun()) {
        GTEST_SKIP() << kWhyNotHere;
    }
    const TempDir dir;
    const std::string folder = windowsPath(dir.path());
    const std::string program = windowsPath(scanExe());
    constexpr std::size_t kNameLength = 100;
    const std::string last = folder + "\\a folder\\";
    const std::size_t entry = 1 + folder.size() + 1 + kNameLength;
    // The line up to the end of the quoted folder is exactly what the cut
    // keeps.
    const std::size_t room = 32766 - (program.size() + 2) - (1 + last.size() + 2);
    const int whole = static_cast<int>(room / entry);
    std::vector<std::string> names;
    for (int i = 0; i < whole; ++i) {
        std::string name = "m" + std::to_string(1000 + i);
        const std::size_t length = kNameLength + (i == 0 ? room % entry : 0);
        name += std::string(length - name.size() - 4, 'x') + ".map";
        names.push_back(windowsPath(dir.write(name, cleanMap())));
    }
    names.push_back(last);
    for (int i = 0; i < 5; ++i) {
        names.push_back(windowsPath(dir.write("after" + std::to_string(i) + ".map", buggedMap())));
    }
    const RunResult result = dropOn(program, names, "", true);
    ASSERT_NE(result.err.find("cut to 32766 characters"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "Windows passed only the first " + std::to_string(whole) +
                              " of the items you dropped. Drop their folder instead.\n" + summary({whole, 0, 0}));
    EXPECT_EQ(result.exitStatus, 2);
}

// A small drive of its own, a tmpfs, which the test fills.
class SmallDrive {
public:
    SmallDrive() {
        mount_ = dir_.file("drive");
        if (geteuid() != 0 || mkdir(mount_.c_str(), 0755) != 0 ||
            std::system(("mount -t tmpfs -o size=1m tmpfs " + mount_ + " >/dev/null 2>&1").c_str()) != 0) {
            why_ = "only root may mount a small drive (a tmpfs) to fill";
            return;
        }
        mounted_ = true;
    }
    ~SmallDrive() {
        if (mounted_) {
            static_cast<void>(std::system(("umount -l " + mount_).c_str()));
        }
    }
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;

    [[nodiscard]] const std::string& why() const { return why_; }
    [[nodiscard]] const std::string& path() const { return mount_; }

    // Writes a file until no byte more fits.
    void fill() const {
        const int fd = open((mount_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(512, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

private:
    TempDir dir_;
    std::string mount_;
    bool mounted_ = false;
    std::string why_;
};

TEST(DropWindow, AFullDiskSaysSoAndThatTheMapIsAsItWas) {
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const SmallDrive drive;
    if (!drive.why().empty()) {
        GTEST_SKIP() << drive.why();
    }
    const std::string path = drive.path() + "/bugged map.map";
    ASSERT_TRUE(mapbuild::writeFile(path.c_str(), buggedMap()));
    drive.fill();
    const Untouched map(path);
    ConsoleDrop drop(windowsPath(scanExe()), {"--fix", windowsPath(path)}, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
    drop.type("x");
    const RunResult result = drop.finish();
    const std::string name = windowsPath(path);
    EXPECT_EQ(shownInTheWindow(result),
              name + " is bugged\nno room beside " + name +
                  " for its repair: 0 KiB free, 4 KiB needed\n"
                  "  Its disk is full, and the map is as it was: make room on the disk, then drop the map again.\n"
                  "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, could not be "
                  "written: 1, still bugged: 1\n");
    EXPECT_EQ(result.exitStatus, 5);
    map.expectUntouched();
}

// Every verdict that asks something of a person has its next step on the
// line under it, in the window alone.
TEST(DropWindow, EachVerdictSaysWhatToDoNext) {
    if (!consoleDropsCanRun() || holdOpen().empty()) {
        GTEST_SKIP() << kWhyNoConsole << "; or no program to hold a map open (MAPSCRIPTS_HOLD_OPEN)";
    }
    const TempDir dir;
    Bytes damaged = buggedMap();
    damaged[damaged.size() - 8] ^= 1;
    const std::string damagedMap = windowsPath(dir.write("damaged.map", damaged));
    const std::string notes = windowsPath(dir.write("notes.map", {'m', 'o', 'd', '\n'}));
    const std::string held = dir.write("held.map", buggedMap());
    ASSERT_EQ(mkdir(dir.file("no maps").c_str(), 0755), 0);
    const std::string empty = windowsPath(dir.file("no maps"));
    RunOptions holding;
    holding.program = holdOpen();
    holding.inputPipe = true;
    RunningTool holder({windowsPath(held)}, holding);
    ASSERT_TRUE(holder.waitForOutput("held", 60));
    ConsoleDrop drop(windowsPath(scanExe()), {"--fix", damagedMap, notes, windowsPath(held), empty}, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
    drop.type("x");
    const RunResult result = drop.finish();
    const RunResult holderEnd = holder.finish(60);
    EXPECT_EQ(holderEnd.exitStatus, 0) << holderEnd.err;
    EXPECT_EQ(shownInTheWindow(result),
              damagedMap + " is damaged\n"
                           "  Restore it from the mod's archive or from a backup: mapscripts cannot repair a damaged "
                           "map.\n" +
                  notes + " is not gzip archive\n  Drop only the map files of a Fallout 2 mod, from its data\\maps "
                          "folder.\n" +
                  windowsPath(held) + " is open in another program and was left as it was\n"
                                      "  Close the mapper or the game, then drop it again.\n"
                                      "No map files in " +
                  empty + "\n  A mod's maps lie in its data\\maps folder; the game's own are inside master.dat, "
                          "which mapscripts does not open.\n"
                          "Files: 4, bugged: 0, repaired: 0, damaged: 1, not maps: 1, could not be read: 1, still "
                          "bugged: 0\n");
    EXPECT_EQ(result.exitStatus, 4);
}

// A read-only map in the window: the scan's plain line on Windows, and what
// to do under it.
TEST(DropWindow, AReadOnlyMapSaysWhatToClear) {
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    const TempDir dir;
    const std::string path = dir.write("from a disc.map", buggedMap());
    const Untouched readOnly(path);
    if (!makeReadOnly(path)) {
        GTEST_SKIP() << kWhyNoReadOnly;
    }
    ConsoleDrop drop(windowsPath(scanExe()), {"--fix", windowsPath(path)}, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
    drop.type("x");
    const RunResult result = drop.finish();
    ASSERT_TRUE(setImmutable(path, false));
    const std::string name = windowsPath(path);
    EXPECT_EQ(shownInTheWindow(result),
              name + " is bugged\n" + name +
                  " is read-only and was left as it was: clear Read-only in its Properties to repair it\n"
                  "  Clear Read-only in its Properties, and check that you may write in its folder, then drop it "
                  "again.\n"
                  "Files: 1, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0, could not be "
                  "written: 1, still bugged: 1\n");
    EXPECT_EQ(result.exitStatus, 2);
    readOnly.expectUntouched();
}

// One map dropped on mapscripts.exe: it asks, and says what became of the
// map after y and after n; Enter alone says what to type. A folder dropped
// on it points to the scan.
TEST(DropWindow, MapscriptsExeSaysWhatBecameOfTheMapAndPointsAFolderToTheScan) {
    if (!consoleDropsCanRun()) {
        GTEST_SKIP() << kWhyNoConsole;
    }
    struct Case {
        const char* name;
        const char* typed;
        const char* shown;
        bool repaired;
    };
    const Case cases[] = {
        {"y", "y\r", "y\n%s is repaired\n", true},
        {"n", "n\r", "n\n%s is left as it was\n", false},
        {"Enter alone, then y", "\r", "\nType y or n: y\n%s is repaired\n", true},
    };
    const std::string tool = windowsPath(testing_support::toolPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string map = dir.write("my map.map", buggedMap());
        ConsoleDrop drop(tool, {windowsPath(map)}, true);
        ASSERT_TRUE(drop.waitForOutput("<y/n>"));
        drop.type(c.typed);
        if (std::string(c.typed) == "\r") {
            ASSERT_TRUE(drop.waitForOutput("Type"));
            drop.type("y\r");
        }
        EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
        drop.type("x");
        const RunResult result = drop.finish();
        std::string shown = c.shown;
        shown.replace(shown.find("%s"), 2, windowsPath(map));
        EXPECT_EQ(shownInTheWindow(result), windowsPath(map) + kToolPrompt + shown);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(mapbuild::readFile(map.c_str()), c.repaired ? repairedMap() : buggedMap());
    }
    const TempDir dir;
    ASSERT_EQ(mkdir(dir.file("maps").c_str(), 0755), 0);
    const Untouched inside(dir.write("maps/bugged.map", buggedMap()));
    ConsoleDrop drop(tool, {windowsPath(dir.file("maps"))}, true);
    EXPECT_TRUE(drop.waitsAfter(kCloseWindow));
    drop.type("x");
    const RunResult result = drop.finish();
    EXPECT_EQ(shownInTheWindow(result), windowsPath(dir.file("maps")) +
                                            " is a folder: mapscripts.exe takes one map; drag the folder onto "
                                            "mapscripts-scan.exe, which checks every map in it.\n");
    EXPECT_EQ(result.exitStatus, 2);
    inside.expectUntouched();
}

// Explorer shows the first icon of a program's resources: the icon file's
// own images, as the resource compiler copies them in.
TEST(WindowsPackage, EachProgramCarriesTheIcon) {
    if (!testing_support::runsWindowsBuild()) {
        GTEST_SKIP() << "the icon is in the resources of the Windows build (the windows stage)";
    }
    const std::string icon = readText(std::string(MAPSCRIPTS_SOURCE_DIR) + "/packaging/windows/mapscripts.ico");
    ASSERT_GE(icon.size(), 6u);
    const auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(icon[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(icon[at + 1])) << 8;
    };
    const std::size_t images = word(4);
    EXPECT_GE(images, 1u);
    for (const std::string& program : {std::string(testing_support::toolPath()), scanExe()}) {
        SCOPED_TRACE(program);
        const std::string exe = readText(program);
        for (std::size_t i = 0; i < images; ++i) {
            const std::size_t entry = 6 + 16 * i;
            ASSERT_LE(entry + 16, icon.size());
            const std::size_t size = word(entry + 8) | word(entry + 10) << 16;
            const std::size_t offset = word(entry + 12) | word(entry + 14) << 16;
            ASSERT_LE(offset + size, icon.size());
            EXPECT_NE(exe.find(icon.substr(offset, size)), std::string::npos) << "image " << i << " is missing";
        }
    }
}

}  // namespace
