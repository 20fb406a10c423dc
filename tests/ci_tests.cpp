// The GitHub Action's script and the pre-commit hook, run as a mod's CI and
// a modder's commit run them: on a tree laid out like a mod's, with the
// built mapscripts-scan, and for the hook Debian's pre-commit and git.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Runs the Action's script, the pre-commit hooks and git's textconv end to end, each on a
// throwaway mod tree, and judges them by their output, exit status and the bytes left on disk.
// ModTree supplies the maps, binFolder a folder with the scan in it, and runShell starts the shell
// script that sets up the environment and calls the program under test. The release tests add
// ReleaseAction, which serves a tarball from a local server and puts failing build tools on PATH.
// Tests whose programs are not there skip themselves, with a reason from one of the whyNo
// functions. Expected text is built by summary and grouped, so a change to the scan's last line or
// to the Action's log is made there first.
const std::string kSourceDir = MAPSCRIPTS_SOURCE_DIR;

// The header values and the noise arguments must stay the same as in repairedImage. The two images
// then differ by the script section alone, and a repaired file can be compared with repairedImage
// byte for byte.
Bytes buggedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::workedExample(map).noise(3000, 5);
    return map.image();
}

// What a fix of buggedImage must yield, built independently from the repaired section instead of
// by running the tool. A change to the header or noise here needs the same change in buggedImage.
Bytes repairedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::repairedWorkedExample(map).noise(3000, 5);
    return map.image();
}

// A map with nothing to repair. Its header and noise differ from the bugged map's, so that the two
// files cannot be mistaken for each other when their bytes are compared.
Bytes cleanImage() {
    MapBuilder map({.version = 20, .varCount1 = 2, .varCount2 = 0, .mapFlags = 0xE});
    mapbuild::sections::clean(map, {0, 20, 3, 0, 17}).noise(2000, 9);
    return map.image();
}

// Makes the missing parents too, and a folder that already exists is no error. The function
// returns void because ASSERT_FALSE needs that, which also lets constructors use it, where an
// ASSERT_ macro does not compile. A failed assertion leaves this function alone: the caller goes
// on, with the failure recorded.
void makeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

// A mod's tree as its repository keeps it: uncompressed maps in data/maps,
// one of them bugged, a gzip one in a folder below, a file named .map that
// is no map, a text file beside them, and a hidden folder that no scan
// enters.
struct ModTree {
    TempDir root;
    // The names are relative to root, because the scripts run with root as their current folder
    // and print the paths in that form. The same string thus serves as argument, as expected
    // output and, through root.file, as a path to read.
    std::string bugged = "data/maps/arcaves.map";
    std::string clean = "data/maps/artemple.map";
    std::string packed = "data/maps/den/denbus1.map";
    std::string notAMap = "data/maps/notes.map";

    ModTree() {
        makeFolders(root.file("data/maps/den"));
        makeFolders(root.file("data/maps/.backup"));
        // A scan of data/maps counts four files: this bugged map, the clean one, the gzip one in
        // den and notes.map, which is no map. The text file does not count, as its name does not
        // end in .map.
        root.write(bugged, buggedImage());
        root.write(clean, cleanImage());
        root.write(packed, mapbuild::gzipMember(cleanImage()));
        const std::string text = "Maps of the mod, uncompressed.\n";
        root.write(notAMap, {text.begin(), text.end()});
        root.write("data/maps/readme.txt", {text.begin(), text.end()});
        // Bugged on purpose: a scan that entered the hidden folder would report 5 files and 2
        // bugged instead of 4 and 1, and a fix would change these bytes.
        root.write("data/maps/.backup/arcaves.map", buggedImage());
    }
    [[nodiscard]] Bytes read(const std::string& name) const { return mapbuild::readFile(root.file(name).c_str()); }
};

// A folder holding `mapscripts-scan`, to put first on PATH: the built
// scan itself or, where the tests run under a checker (valgrind), a script
// that runs it under that checker.
std::string binFolder(const TempDir& dir) {
    // The link or script is called mapscripts-scan whatever the built program's path is, because
    // the hooks and the textconv look it up by that name on PATH. Call this once for a folder:
    // where the link exists already, create_symlink throws.
    const std::string bin = dir.file("bin");
    makeFolders(bin);
    const std::string scan = bin + "/mapscripts-scan";
    const char* wrapper = std::getenv("MAPSCRIPTS_TOOL_WRAPPER");
    // An empty variable counts as unset. Otherwise the script would be written with no checker in
    // front of the scan.
    if (wrapper != nullptr && *wrapper != '\0') {
        // The wrapper stands unquoted so that the shell splits it into a command and its options,
        // while the scan's path is in single quotes and may hold spaces. With exec the checker
        // takes the shell's place, so its exit status reaches the caller, and "$@" hands on each
        // argument as it came.
        const std::string script =
            std::string("#!/bin/sh\nexec ") + wrapper + " '" + testing_support::scanPath() + "' \"$@\"\n";
        dir.write("bin/mapscripts-scan", {script.begin(), script.end()});
        chmod(scan.c_str(), 0755);
    } else {
        std::filesystem::create_symlink(testing_support::scanPath(), scan);
    }
    return bin;
}

// A shell command with its words in "$1"…, run in `folder` outside any
// wrapper: the programs it starts start the scan themselves.
RunResult runShell(const std::string& folder, const std::string& script, const std::vector<std::string>& words,
                   RunOptions options = {}) {
    // These three settings replace whatever the caller put in options; the others, such as a file
    // size limit, are kept.
    options.program = "/bin/sh";
    options.rawArgv = true;
    options.workingDirectory = folder;
    // The first "sh" is the shell's own argv[0]. The one after the script becomes $0, so that the
    // caller's words begin at $1; without it the first word would be swallowed as $0. Words passed
    // this way need no quoting, unlike text spliced into the script.
    std::vector<std::string> argv = {"sh", "-c", script, "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runTool(argv, options);
}

// An empty string means the test can run, anything else is the reason to skip. The reason is
// returned because GTEST_SKIP leaves just the function it stands in, so each test has to call it
// in its own body.
std::string whyNoShellHere() {
    if (testing_support::runsWindowsBuild()) {
        return "the action and the hook run the Linux build; the windows stage tests the .exe";
    }
    return "";
}

// The scan's last line.
std::string summary(int files, int bugged, int repaired, int damaged, int notMaps, int unreadable) {
    // The counts stand in the order of the parameters and zeros are printed too: summary(4, 1, 0,
    // 0, 1, 0) is four files, one bugged and one that is no map. The scan can add a further count
    // for maps kept because of the files beside them; this helper has no parameter for it, and the
    // test that needs it looks for the text itself.
    return "Files: " + std::to_string(files) + ", bugged: " + std::to_string(bugged) + ", repaired: " +
           std::to_string(repaired) + ", damaged: " + std::to_string(damaged) + ", not maps: " +
           std::to_string(notMaps) + ", could not be read: " + std::to_string(unreadable) + "\n";
}

// The Action as GitHub runs it: the inputs in the environment, the
// workspace as the current folder, GitHub's files in a folder of their own.
struct ActionCase {
    const char* name;
    // Each NAME=value exported before the script runs; unset otherwise.
    std::vector<std::string> inputs;
    // The whole standard output, compared exactly, so a stray line from the script fails the case.
    std::string out;
    int exitStatus;
    // True where the bugged map must end up equal to repairedImage; otherwise its bytes must be
    // the ones from before the run.
    bool repaired;
};

// What the Action prints around the scan's lines: a group in the log, and
// the counts again below it.
std::string grouped(const std::string& mode, const std::string& lines, const std::string& counts) {
    // The counts come twice: as the scan's last line inside the group, which GitHub folds away,
    // and once more after the group's end, where they stay in sight. Lines may be empty, for a run
    // with nothing to annotate.
    return "::group::mapscripts-scan " + mode + "\n" + lines + counts + "::endgroup::\n" + counts;
}

// The Action's script run on `mod` with the inputs, the built scan as
// MAPSCRIPTS_SCAN unless `script` says otherwise; RUNNER_TEMP,
// GITHUB_OUTPUT and GITHUB_STEP_SUMMARY lie in `github`.
RunResult runAction(const ModTree& mod, const TempDir& github, const std::vector<std::string>& inputs,
                    const std::string& actionScript = kSourceDir + "/scripts/action.sh", RunOptions options = {}) {
    // The variables are unset first, so that tests which themselves run in a GitHub job do not
    // pass that job's settings on to the script. Here $1 is the folder with the scan, $2 the
    // Action's script and $3 the folder for GitHub's files.
    std::string script =
        "unset INPUT_PATHS INPUT_FIX INPUT_EXCLUDE MAPSCRIPTS_ACTION_REF MAPSCRIPTS_ACTION_REPOSITORY "
        "MAPSCRIPTS_DOWNLOAD_URL; export MAPSCRIPTS_SCAN=\"$1/mapscripts-scan\" RUNNER_TEMP=\"$3\" "
        "GITHUB_OUTPUT=\"$3/output\" GITHUB_STEP_SUMMARY=\"$3/summary\"";
    // Each input is spliced in as shell source, so a value with spaces or line breaks has to bring
    // its own quotes. An unquoted * survives, because the shell would look for a path beginning
    // with INPUT_EXCLUDE= and finds none. The inputs follow the exports above, which lets a case
    // replace MAPSCRIPTS_SCAN.
    for (const std::string& input : inputs) {
        script += "; export " + input;
    }
    script += "; exec bash \"$2\"";
    // A named local, because the scan's folder has to last until the shell has ended.
    const TempDir bin;
    return runShell(mod.root.path(), script, {binFolder(bin), actionScript, github.path()}, std::move(options));
}

// Nothing is trimmed or converted, so the closing line break is part of what the tests compare.
std::string readText(const std::string& path) {
    const Bytes bytes = mapbuild::readFile(path.c_str());
    return {bytes.begin(), bytes.end()};
}

// Each case states the complete log, the exit status and whether the bugged map is rewritten. The
// statuses show what fails a job: 1 for a bugged map left as it is, 2 for a path that cannot be
// opened or a bad input, 3 for a Git LFS pointer. An ordinary file that is no map gives just a
// warning, which is why a fix that repairs the one bugged map ends with 0 although notes.map is
// still there.
TEST(GitHubAction, ScansTheModsMapsAndAnnotatesThem) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string bugged = "data/maps/arcaves.map";
    // GitHub reads ::level file=PATH::TEXT as an annotation on that file. The level follows the
    // verdict: error for a bugged map, warning for notes.map, notice for a repaired one. The text
    // is the scan's own line, which names the path again.
    const std::string error = "::error file=" + bugged + "::" + bugged + " is bugged\n";
    const std::string warning = "::warning file=data/maps/notes.map::data/maps/notes.map is not gzip archive\n";
    const std::string repaired = "::notice file=" + bugged + "::" + bugged + " is repaired\n";
    const std::string check = "--check";
    const ActionCase cases[] = {
        {"no inputs: data/maps, checked", {}, grouped(check, error + warning, summary(4, 1, 0, 0, 1, 0)), 1, false},
        {"the inputs' defaults", {"INPUT_PATHS=data/maps", "INPUT_FIX=false", "INPUT_EXCLUDE="},
         grouped(check, error + warning, summary(4, 1, 0, 0, 1, 0)), 1, false},
        {"paths of blank lines alone: data/maps", {"INPUT_PATHS='\n  \n\t\n'"},
         grouped(check, error + warning, summary(4, 1, 0, 0, 1, 0)), 1, false},
        {"fix: the repaired map's notice alone", {"INPUT_FIX=true"},
         grouped("--fix", repaired + warning, summary(4, 1, 1, 0, 1, 0)), 0, true},
        {"fix, as YAML may spell it", {"INPUT_FIX=True"},
         grouped("--fix", repaired + warning, summary(4, 1, 1, 0, 1, 0)), 0, true},
        {"paths one a line, spaces and blank lines around them",
         {"INPUT_PATHS='  data/maps/den\n\ndata/maps/artemple.map  \n'"},
         grouped(check, "", summary(2, 0, 0, 0, 0, 0)), 0, false},
        {"a folder whose name begins with a dash", {"INPUT_PATHS=-old"},
         grouped(check, "::error file=-old/arcaves.map::-old/arcaves.map is bugged\n", summary(1, 1, 0, 0, 0, 0)), 1,
         false},
        {"excludes one a line", {"INPUT_EXCLUDE='  arcaves.map\n\nnotes.*\n'"},
         grouped(check, "", summary(2, 0, 0, 0, 0, 0)), 0, false},
        {"action.yml's example: a folder by its path from the workspace", {"INPUT_EXCLUDE=data/maps/den/*"},
         grouped(check, error + warning, summary(3, 1, 0, 0, 1, 0)), 1, false},
        {"a folder alone, by its path with a slash at its end", {"INPUT_EXCLUDE=data/maps/den/"},
         grouped(check, error + warning, summary(3, 1, 0, 0, 1, 0)), 1, false},
        {"a folder by its name at any level", {"INPUT_EXCLUDE=den"},
         grouped(check, error + warning, summary(3, 1, 0, 0, 1, 0)), 1, false},
        {"a path from below the folder scanned matches nothing", {"INPUT_EXCLUDE=den/*"},
         grouped(check, error + warning, summary(4, 1, 0, 0, 1, 0)), 1, false},
        {"a path that does not exist", {"INPUT_PATHS=data/map"},
         grouped(check, "::warning file=data/map::Can not open file: data/map\n", summary(1, 0, 0, 0, 0, 1)), 2,
         false},
        {"a Git LFS pointer where a map should be fails the job", {"INPUT_PATHS=lfs"},
         grouped(check,
                 "::error file=lfs/arcaves.map::lfs/arcaves.map is a Git LFS pointer, not the map: fetch the maps "
                 "with git lfs pull (or actions/checkout with lfs: true)\n",
                 summary(1, 0, 0, 0, 1, 0)),
         3, false},
        {"fix neither true nor false", {"INPUT_FIX=yes"},
         "::error::The input fix is 'yes'; it must be true or false.\n", 2, false},
        {"fix with a percent sign, escaped", {"INPUT_FIX=50%"},
         "::error::The input fix is '50%25'; it must be true or false.\n", 2, false},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, because a fix rewrites the map in place and would leave the
        // next case nothing to find.
        const ModTree mod;
        // The folders -old and lfs lie beside data, not in data/maps, so they change no count
        // except in the cases that name them.
        makeFolders(mod.root.file("-old"));
        mod.root.write("-old/arcaves.map", buggedImage());
        makeFolders(mod.root.file("lfs"));
        // A Git LFS pointer is a small text file in place of the real one: a version line, the
        // object's SHA-256 as 64 hex digits and the size. The digest and size are made up, as no
        // object is fetched.
        const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                                    "\nsize 31337\n";
        mod.root.write("lfs/arcaves.map", {pointer.begin(), pointer.end()});
        const TempDir github;
        // Read before the run, since the script works on these very files.
        const Bytes before = mod.read(mod.bugged);
        const Bytes cleanBefore = mod.read(mod.clean);
        const Bytes packedBefore = mod.read(mod.packed);
        const RunResult result = runAction(mod, github, c.inputs);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // A repair has to give exactly the expected image, and a check has to leave the map's
        // bytes alone. The clean and the gzip map below must stay the same in both modes.
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
        EXPECT_EQ(mod.read(mod.clean), cleanBefore);
        EXPECT_EQ(mod.read(mod.packed), packedBefore);
        EXPECT_EQ(mod.read("data/maps/.backup/arcaves.map"), before) << "the hidden folder was entered";
    }
}

// More bugged maps than GitHub shows annotations of in a step: the job
// summary names every one, and the outputs count them and list them for a
// later step.
TEST(GitHubAction, SummarizesEveryMapThatIsNotCleanAndSetsTheOutputs) {
    // Runs the same tree in both modes and compares the job summary and the outputs file as a
    // whole. Clean maps appear in neither list: artemple.map and denbus1.map are counted among the
    // files but have no row.
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "fix" : "check");
        const ModTree mod;
        makeFolders(mod.root.file("data/maps/many"));
        std::string rows;
        std::string listed = "data/maps/arcaves.map\n";
        const std::string level = fix ? "notice" : "error";
        const std::string verdict = fix ? " is repaired" : " is bugged";
        // The dot is escaped as \. in the table, whereas the list for later steps holds the plain
        // path. The rows are built in the order the scan reports them: arcaves.map, the folder
        // many, then notes.map.
        rows += "| data/maps/arcaves\\.map | " + level + " | data/maps/arcaves\\.map" + verdict + " |\n";
        // The numbers 10 to 21 have two digits each, so their order as text is their order as
        // numbers and the rows can be built in a plain loop. With the tree's own this makes 4 + 12
        // = 16 files and 1 + 12 = 13 bugged maps.
        for (int i = 10; i < 22; ++i) {
            const std::string name = "data/maps/many/m" + std::to_string(i) + ".map";
            mod.root.write(name, buggedImage());
            rows += "| data/maps/many/m" + std::to_string(i) + "\\.map | " + level + " | data/maps/many/m" +
                    std::to_string(i) + "\\.map" + verdict + " |\n";
            listed += name + "\n";
        }
        rows += "| data/maps/notes\\.map | warning | data/maps/notes\\.map is not gzip archive |\n";
        listed += "data/maps/notes.map\n";
        const TempDir github;
        const RunResult result = runAction(mod, github, {fix ? "INPUT_FIX=true" : "INPUT_FIX=false"});
        EXPECT_EQ(result.exitStatus, fix ? 0 : 1) << result.out;
        // A level that belongs to the other mode must not turn up: a map that was repaired is no
        // error any more, and a check repairs nothing.
        EXPECT_EQ(result.out.find(fix ? "::error" : "::notice"), std::string::npos) << result.out;
        const std::string mode = fix ? "--fix" : "--check";
        // This table has a column for maps that could not be written, which the scan's summary
        // line in these tests does not show. Of the seven counts just the repaired one differs
        // between the modes.
        EXPECT_EQ(readText(github.file("summary")),
                  "### mapscripts-scan " + mode +
                      "\n\n| Files | Bugged | Repaired | Damaged | Not maps | Could not be read | Could not be "
                      "written |\n|---|---|---|---|---|---|---|\n| 16 | 13 | " + (fix ? "13" : "0") +
                      " | 0 | 1 | 0 | 0 |\n\n| Map | Annotation | Line |\n|---|---|---|\n" + rows);
        const std::string output = readText(github.file("output"));
        // Compared up to maps-file= alone, because the path after it lies in a temporary folder
        // and changes from run to run.
        EXPECT_EQ(output.substr(0, output.find("maps-file=")),
                  std::string("files=16\nbugged=13\nrepaired=") + (fix ? "13" : "0") +
                      "\ndamaged=0\nnot-maps=1\nunreadable=0\nunwritable=0\nkept-beside=0\n");
        const std::size_t file = output.find("maps-file=");
        ASSERT_NE(file, std::string::npos) << output;
        // The key maps-file= is 10 characters long and its line is the last, so the value starts
        // at file + 10 and its length is the size less file, the 10 and the closing line break:
        // hence 11.
        const std::string maps = output.substr(file + 10, output.size() - file - 11);
        // rfind with position 0 tests for a prefix. The list has to lie in RUNNER_TEMP, where it
        // outlasts the step without becoming a file of the mod's tree.
        EXPECT_EQ(maps.rfind(github.path() + "/", 0), 0u) << maps << " is not in RUNNER_TEMP";
        EXPECT_EQ(readText(maps), listed);
    }
}

// The summary shows each name as it is, whatever Markdown would make of it.
TEST(GitHubAction, SummarizesNamesThatMarkdownWouldRead) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ModTree mod;
    // The name holds characters that would end a table cell, set emphasis or open an HTML tag.
    // With arcaves.map excluded, this is the one bugged map, so the status 1 below is owed to it.
    mod.root.write("data/maps/a|b_*c*<i>.map", buggedImage());
    const TempDir github;
    const RunResult result = runAction(mod, github, {"INPUT_EXCLUDE=arcaves.map"});
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    const std::string summary = readText(github.file("summary"));
    // Each special character has a backslash before it, both in the path's cell and in the scan's
    // line, which repeats the path. An unescaped | would split the row into more columns than its
    // heading has.
    EXPECT_NE(summary.find("| data/maps/a\\|b\\_\\*c\\*\\<i\\>\\.map | error | data/maps/a\\|b\\_\\*c\\*\\<i\\>\\.map is bugged |\n"),
              std::string::npos)
        << summary;
}

// The Action's script run where GitHub could not run the scan: nothing is
// said to be clean, the step fails saying why, and no output claims a
// count.
TEST(GitHubAction, FailsSayingWhyWhenTheScanDoesNotRun) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // An arm64 program's first bytes: a macOS or an arm64 runner meets the
    // same refusal.
    Bytes arm64(64, 0);
    // Just enough of a header for the system to see a program for another processor and refuse it;
    // the zeros after it are never run. The shell reports such a refusal as status 126.
    const char elf[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(elf), std::end(elf), arm64.begin());
    arm64[16] = 2;
    arm64[18] = 183;
    // Prints an annotation and ends with status 0, but without the summary line. Status 0 alone
    // must not pass for a finished scan, so the Action is expected to fail with 1 here.
    const std::string shortScan = "#!/bin/sh\necho '::error file=data/maps/arcaves.map::data/maps/arcaves.map is bugged'\n";
    struct Case {
        const char* name;
        // Empty for the case in which no file is written at all; the shell then reports status
        // 127.
        Bytes program;
        int exitStatus;
        std::string why;
        // The same in the job summary's Markdown.
        std::string whyInMarkdown;
    };
    const Case cases[] = {
        {"a program built for another machine", arm64, 126,
         "mapscripts-scan could not be started (status 126): it is not executable here, or not built for this runner",
         "mapscripts\\-scan could not be started \\(status 126\\): it is not executable here, or not built for this "
         "runner"},
        {"no program there", {}, 127, "mapscripts-scan was not found (status 127)",
         "mapscripts\\-scan was not found \\(status 127\\)"},
        {"a scan that ends before its summary line", {shortScan.begin(), shortScan.end()}, 1,
         "mapscripts-scan ended with status 0 before its summary line",
         "mapscripts\\-scan ended with status 0 before its summary line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModTree mod;
        const TempDir github;
        const TempDir program;
        if (!c.program.empty()) {
            program.write("mapscripts-scan", c.program);
            chmod(program.file("mapscripts-scan").c_str(), 0755);
        }
        // This MAPSCRIPTS_SCAN is exported after the one that runAction sets and so takes its
        // place. The single quotes are for the shell that reads the assignment.
        const RunResult result =
            runAction(mod, github, {"MAPSCRIPTS_SCAN='" + program.file("mapscripts-scan") + "'"});
        // Looked for within the output, not compared with the whole of it, as the short scan's own
        // annotation may be printed as well.
        EXPECT_NE(result.out.find("::error::" + c.why + "; no map was checked.\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        EXPECT_EQ(readText(github.file("summary")),
                  "### mapscripts-scan --check\n\nThe scan did not run: " + c.whyInMarkdown + ".\n");
        // The file must not even be created: a later step that read bugged=0 from it would take
        // the unchecked maps for clean.
        EXPECT_FALSE(std::filesystem::exists(github.file("output"))) << readText(github.file("output"));
    }
}

// A map with two lines, bugged and then not written, is one map of the
// maps-file.
TEST(GitHubAction, ListsAMapWithTwoLinesOnceInTheMapsFile) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ModTree mod;
    const TempDir github;
    // Below the map's size: no rewrite of it is begun.
    RunOptions options;
    // The map is larger than these 1000 bytes, so the scan finds it bugged and then cannot write
    // the repaired one. That gives the two lines for one map which the test is about.
    options.fileSizeLimit = 1000;
    options.softFileSizeLimitOnly = true;
    const RunResult result = runAction(mod, github, {"INPUT_FIX=true"}, kSourceDir + "/scripts/action.sh", options);
    const std::string map = "data/maps/arcaves.map";
    EXPECT_NE(result.out.find("::error file=" + map + "::" + map + " is bugged\n::error file=" + map +
                              "::Can not write file: " + map + "\n"),
              std::string::npos)
        << result.out;
    // The map that was not written decides the status: 5, not the 1 of a bugged map.
    EXPECT_EQ(result.exitStatus, 5) << result.out << result.err;
    const std::string output = readText(github.file("output"));
    const std::size_t file = output.find("maps-file=");
    ASSERT_NE(file, std::string::npos) << output;
    // The map's name stands once although it has two annotations, and notes.map follows. The value
    // is cut out as in the summary test: 10 characters of key before it, one line break after it.
    EXPECT_EQ(readText(output.substr(file + 10, output.size() - file - 11)), map + "\ndata/maps/notes.map\n");
}

// A map left as it was for what 1.4.0 left beside it: the step fails with
// the scan's status, the map is annotated once, and the outputs count it.
TEST(GitHubAction, CountsAMapKeptForTheFilesBesideIt) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ModTree mod;
    const TempDir github;
    const std::string record = "1.4.0's record";
    // Put beside the clean map, which would otherwise get no annotation at all. Its error below
    // can therefore come from nothing but the record.
    mod.root.write(mod.clean + ".mapscripts-was", {record.begin(), record.end()});
    const RunResult result = runAction(mod, github, {"INPUT_FIX=false"});
    EXPECT_NE(result.out.find("::error file=" + mod.clean + "::" + mod.clean +
                              ".mapscripts-was is a record that a run of mapscripts 1.4.0 left"),
              std::string::npos)
        << result.out;
    // The count of kept maps follows the last count that summary() knows, so the expected text is
    // spelled out here.
    EXPECT_NE(result.out.find(", could not be read: 0, kept for the files beside them: 1\n"), std::string::npos)
        << result.out;
    // The kept map outranks the bugged one, which on its own would give 1.
    EXPECT_EQ(result.exitStatus, 5) << result.out << result.err;
    const std::string output = readText(github.file("output"));
    EXPECT_NE(output.find("\nunwritable=0\nkept-beside=1\n"), std::string::npos) << output;
    // The run must neither remove the record nor write to it.
    EXPECT_EQ(mod.read(mod.clean + ".mapscripts-was"), Bytes(record.begin(), record.end()));
}

// The Action taken at a release's tag, as GitHub runs it, with the release's
// tarball served from this machine, and the action's checkout at the tag:
// its script, the project's scripts for a build, and the checksums
// committed with it. The release stage runs this with its own tarball
// (MAPSCRIPTS_RELEASE_TARBALL); elsewhere the tarball holds the built scan.
// Every compiler, build tool and installer on PATH fails the build and says
// it was called.
class ReleaseAction {
public:
    // The steps build on each other: the file name gives the version, the version the folder
    // served, the finished tarball its checksum, and that the SHA256SUMS of the checkout. EXPECT_
    // macros are used because an ASSERT_ returns in a way that a constructor does not allow.
    ReleaseAction() {
        makeFolders(action_.file("scripts"));
        makeFolders(action_.file("packaging"));
        for (const char* file : {"scripts/action.sh", "scripts/ensure-tools.sh"}) {
            action_.write(file, mapbuild::readFile((kSourceDir + "/" + file).c_str()));
        }
        const char* released = std::getenv("MAPSCRIPTS_RELEASE_TARBALL");
        const bool ofARelease = released != nullptr && *released != '\0';
        file_ = ofARelease ? std::filesystem::path(released).filename().string()
                           : "mapscripts-" MAPSCRIPTS_VERSION "-linux-x86_64.tar.gz";
        // Cuts the version out of the file name. For mapscripts-1.5.0-linux-x86_64.tar.gz the name
        // without its ending has 29 characters; the version starts after the 11 of "mapscripts-"
        // and has 29 - 24 = 5, where 24 is the length of the name with no version in it. A tarball
        // given through the environment has to be named in this pattern.
        name_ = file_.substr(0, file_.size() - std::string(".tar.gz").size());
        version_ = name_.substr(std::string("mapscripts-").size(),
                                name_.size() - std::string("mapscripts--linux-x86_64").size());
        makeFolders(served_.file("v" + version_));
        tarball_ = served_.file("v" + version_ + "/" + file_);
        if (ofARelease) {
            std::filesystem::copy_file(released, tarball_);
        } else {
            const TempDir stage;
            makeFolders(stage.file(name_));
            // binFolder makes stage/bin; the rename moves it below the folder named like the
            // tarball, which gives the layout name/bin/mapscripts-scan.
            std::filesystem::rename(binFolder(stage), stage.file(name_ + "/bin"));
            // The h makes tar follow links. binFolder leaves a link to the built scan, and without
            // the h the tarball would carry that link and not the program.
            const RunResult packed = runShell(stage.path(), "tar -czhf \"$1\" \"$2\"", {tarball_, name_});
            EXPECT_EQ(packed.exitStatus, 0) << packed.err;
        }
        // Run in the tarball's own folder, so that the line names the bare file and no path, as
        // the lines of a SHA256SUMS do. The output is kept with its line break.
        const RunResult summed =
            runShell(served_.path(), "cd \"$(dirname \"$1\")\" && sha256sum \"$(basename \"$1\")\"", {tarball_});
        EXPECT_EQ(summed.exitStatus, 0) << summed.err;
        tarballLine_ = summed.out;
        writeSums(tarballLine_);
        makeFolders(tools_.file("bin"));
        for (const char* tool : {"cc", "c++", "gcc", "g++", "clang", "clang++", "cmake", "make", "apt-get", "sudo"}) {
            // The first call creates the file that calls() names, so its mere existence tells that
            // a build was tried. Status 1 then stops the build, and nothing is really compiled or
            // installed.
            const std::string script = "#!/bin/sh\necho " + std::string(tool) + " >>'" + calls() + "'\nexit 1\n";
            tools_.write(std::string("bin/") + tool, {script.begin(), script.end()});
            chmod(tools_.file(std::string("bin/") + tool).c_str(), 0755);
        }
    }

    // packaging/SHA256SUMS as the action's checkout holds it.
    void writeSums(const std::string& sums) const { action_.write("packaging/SHA256SUMS", {sums.begin(), sums.end()}); }

    // A tool on PATH before the system's, `uname` say.
    void addTool(const std::string& name, const std::string& script) const {
        // Lies in the folder that run() puts first on PATH, so it hides the system's tool of that
        // name. It stays for the later runs of the same ReleaseAction.
        tools_.write("bin/" + name, {script.begin(), script.end()});
        chmod(tools_.file("bin/" + name).c_str(), 0755);
    }

    // The tests fill this by position: ref, server, environment, noexecTemp. A new field belongs
    // at the end, or the cases' braces have to change with it.
    struct Run {
        // The tag the workflow took the action at; the tarball's by default.
        std::string ref;
        // "files" serves the release's files; "nothing" an empty folder;
        // "silence" accepts connections and never answers; "nowhere" gives
        // no MAPSCRIPTS_DOWNLOAD_URL and no repository to make one of.
        std::string server = "files";
        // NAME=value exported before the script runs.
        std::vector<std::string> environment;
        // RUNNER_TEMP on a file system mounted noexec, in a mount namespace
        // of the run's own.
        bool noexecTemp = false;
    };

    // The Action's script on `mod`, RUNNER_TEMP in `runner`. The server on a
    // port of its own, which it names on its first line, read from a pipe.
    [[nodiscard]] RunResult run(const ModTree& mod, const TempDir& runner, const Run& how) const {
        // Forgets the calls of an earlier run, so that buildTried() speaks of the latest one. A
        // file that is not there is no error.
        std::filesystem::remove(calls());
        // Port 0 lets the system pick a free port, and reading the pipe waits until the server has
        // named it: from "… port 40123 …" sed takes 40123. The pipe lies beside RUNNER_TEMP, not
        // in it. The caller's settings are exported last, after the unset, so they hold. The
        // Action's bash is run as a child and not with exec, because the shell has to stay to kill
        // the server on its exit. Status 98 or 99 means that the setup failed, not the Action.
        const std::string script =
            std::string(how.noexecTemp ? "mount -t tmpfs -o noexec tmpfs \"$3\" || exit 99; " : "") +
            "mkfifo \"$3.port\" || exit 98; "
            "if [ \"$7\" = silence ]; then python3 -u -c 'import socket, time\n"
            "s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(8)\n"
            "print(\"Listening on 127.0.0.1 port %d\" % s.getsockname()[1])\ntime.sleep(3600)' >\"$3.port\" & "
            "else (cd \"$2\" && exec python3 -u -m http.server 0 --bind 127.0.0.1) >\"$3.port\" 2>/dev/null & fi; "
            "server=$!; trap 'kill $server' EXIT; read -r line <\"$3.port\"; rm -f \"$3.port\"; "
            "port=$(printf '%s\\n' \"$line\" | sed -n 's/.* port \\([0-9]*\\).*/\\1/p'); "
            "export PATH=\"$4:$PATH\" MAPSCRIPTS_DOWNLOAD_URL=\"http://127.0.0.1:$port\" MAPSCRIPTS_ACTION_REF=\"$5\" "
            "RUNNER_TEMP=\"$3\" INPUT_FIX=false; unset MAPSCRIPTS_SCAN GITHUB_OUTPUT GITHUB_STEP_SUMMARY "
            "MAPSCRIPTS_ACTION_REPOSITORY MAPSCRIPTS_CONNECT_TIMEOUT MAPSCRIPTS_DOWNLOAD_TIMEOUT; "
            "[ \"$7\" != nowhere ] || unset MAPSCRIPTS_DOWNLOAD_URL; mod=$1 script=$6; shift 7; "
            "for setting; do export \"$setting\"; done; cd \"$mod\" && bash \"$script\"";
        const TempDir empty;
        // In the order of $1 to $7 in the script: the mod, the folder served, RUNNER_TEMP, the
        // failing tools, the tag, the Action's script and the kind of server. The script's shift 7
        // relies on this count.
        std::vector<std::string> words = {mod.root.path(),
                                          how.server == "nothing" ? empty.path() : served_.path(),
                                          runner.path(),
                                          tools_.file("bin"),
                                          how.ref.empty() ? "v" + version_ : how.ref,
                                          action_.file("scripts/action.sh"),
                                          how.server};
        // $0 .. $7 of the script above, the settings after them.
        words.insert(words.begin(), "sh");
        words.insert(words.end(), how.environment.begin(), how.environment.end());
        // runShell puts in a $0 of its own, so the "sh" added above is taken off again; left in,
        // it would move each word one place on.
        if (!how.noexecTemp) {
            words.erase(words.begin());
            return runShell(mod.root.path(), script, words);
        }
        // The script goes in front, so that the inner shell's -c takes it, then "sh" as $0, then
        // the words from $1 on. The outer shell just passes them through "$@". The mount is made
        // inside the namespace of unshare -m and goes when its processes end.
        words.insert(words.begin(), script);
        return runShell(mod.root.path(), "exec unshare -m /bin/sh -c \"$@\"", words);
    }

    [[nodiscard]] bool buildTried() const { return std::filesystem::exists(calls()); }
    [[nodiscard]] std::string calls() const { return tools_.file("calls"); }
    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::string& version() const { return version_; }
    [[nodiscard]] const std::string& tarball() const { return tarball_; }
    [[nodiscard]] const std::string& tarballLine() const { return tarballLine_; }

private:
    // Three separate folders: the action's checkout, the root of the server, and the tools put on
    // PATH together with the record of their calls.
    TempDir action_;
    TempDir served_;
    TempDir tools_;
    // For a 1.5.0 release, file_ is mapscripts-1.5.0-linux-x86_64.tar.gz, name_ the same without
    // .tar.gz, and version_ is 1.5.0 without a v; the tags and the folder served put the v in
    // front.
    std::string file_;
    std::string name_;
    std::string version_;
    std::string tarball_;
    // The line of sha256sum, with the line break at its end: what is joined after it starts a new
    // line.
    std::string tarballLine_;
};

// The Linux build is asked for first, so the Windows stage gives its own reason and not a missing
// program.
std::string whyNoRelease() {
    if (std::string why = whyNoShellHere(); !why.empty()) {
        return why;
    }
    if (std::system("command -v python3 >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0) {
        return "python3 and curl serve and fetch the tarball (Debian's python3 and curl)";
    }
    return "";
}

// The three lines must follow each other directly, which shows that the scan ran through ModTree
// to its end. The tests search for them in a longer log.
const std::string kBugsFound = "::error file=data/maps/arcaves.map::data/maps/arcaves.map is bugged\n"
                               "::warning file=data/maps/notes.map::data/maps/notes.map is not gzip archive\n" +
                               summary(4, 1, 0, 0, 1, 0);

// What is in the tarball runs, and nothing is built: the tarball's own line
// of SHA256SUMS holds its checksum, wherever the line is.
TEST(GitHubActionRelease, RunsTheReleasedTarballAndBuildsNothing) {
    if (const std::string why = whyNoRelease(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ReleaseAction release;
    // A line's beginning with a made-up checksum; each use appends the rest of the file name. In
    // the second list the tarball's line stands between lines of other files, so a script that
    // took the first line, or the last, would compare the wrong sum.
    const std::string other = std::string(64, '0') + "  mapscripts_" + release.version();
    const std::vector<std::string> sums = {
        release.tarballLine(),
        other + "_amd64.deb\n" + std::string(64, '1') + "  mapscripts-" + release.version() + "-windows.zip\n" +
            release.tarballLine() + std::string(64, '2') + "  mapscripts.html\n",
    };
    for (const std::string& lines : sums) {
        SCOPED_TRACE(lines);
        release.writeSums(lines);
        const ModTree mod;
        const TempDir runner;
        const RunResult result = release.run(mod, runner, {"", "files", {}, false});
        EXPECT_NE(result.out.find("Using " + release.name() + ".tar.gz, its checksum matching packaging/SHA256SUMS\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find(kBugsFound), std::string::npos) << result.out;
        // The scan's own status for a bugged map, handed on by the Action: the released program
        // ran and judged the tree.
        EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
        EXPECT_FALSE(release.buildTried()) << "called: " << readText(release.calls());
    }
}

// Where the tarball cannot be had, or is not the tag's, or would not run,
// the scan is built, and the log says why first.
TEST(GitHubActionRelease, BuildsInsteadAndSaysWhy) {
    if (const std::string why = whyNoRelease(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const ReleaseAction release;
    // The next major version: 1.5.0 gives v2.0.0. It is reckoned from the version under test, so
    // that it stays newer after each release.
    const std::string next = [&] {
        const std::size_t dot = release.version().find('.');
        return "v" + std::to_string(std::stoi(release.version().substr(0, dot)) + 1) + ".0.0";
    }();
    const std::string url = "/v" + release.version() + "/" + release.name() + ".tar.gz";
    const std::string building = "building mapscripts-scan instead.\n::group::Building mapscripts-scan\n";
    struct Case {
        const char* name;
        ReleaseAction::Run how;
        std::string said;
        // Set up before the run: tamper, rewrite SHA256SUMS.
        std::function<void(const ReleaseAction&)> before;
        // No download is begun.
        bool noDownload;
    };
    const std::string noTarball = "No portable tarball of ";
    // The cases part into two kinds. Where the tag, the runner, the repository or SHA256SUMS
    // already rules the tarball out, no download may begin; where the server fails or the checksum
    // differs, one has begun. The expected texts use the version of the ReleaseAction above, which
    // is the same for the one made in the loop, since both take it from the same source.
    const std::vector<Case> cases = {
        {"a tampered tarball", {"", "files", {}, false}, url + " does not match the checksum in packaging/SHA256SUMS; " + building,
         [](const ReleaseAction& r) {
             // One more byte at the end is enough to change the checksum, while the rest of the
             // tarball stays as it was.
             std::FILE* appended = std::fopen(r.tarball().c_str(), "ab");
             std::fputc(0, appended);
             std::fclose(appended);
         },
         false},
        {"no repository to download from", {"", "nowhere", {}, false},
         "No repository to download the release's tarball from; building mapscripts-scan.\n"
         "::group::Building mapscripts-scan\n",
         nullptr, true},
        {"a 404", {"", "nothing", {}, false}, "The release's tarball could not be downloaded from http://127.0.0.1:", nullptr,
         false},
        {"a server that accepts and never answers",
         {"", "silence", {"MAPSCRIPTS_DOWNLOAD_TIMEOUT=2"}, false},
         "The release's tarball could not be downloaded from http://127.0.0.1:", nullptr, false},
        {"a tag newer than the tarball", {next, "files", {}, false},
         noTarball + next + " has a committed checksum; building mapscripts-scan.\n", nullptr, true},
        {"a SHA256SUMS without the tarball's line", {"", "files", {}, false},
         noTarball + "v" + release.version() + " has a committed checksum; building mapscripts-scan.\n",
         [](const ReleaseAction& r) { r.writeSums(std::string(64, '0') + "  mapscripts_" + r.version() + "_amd64.deb\n"); },
         true},
        {"a branch", {"main", "files", {}, false},
         "The action was taken at 'main', not at a release's tag (v1.5.0, v1.5 or v1): building mapscripts-scan.\n",
         nullptr, true},
        {"a pre-release's tag", {"v" + release.version() + "-rc1", "files", {}, false},
         "The action was taken at 'v" + release.version() + "-rc1', not at a release's tag", nullptr, true},
        {"a runner that is not Linux x86-64", {"", "files", {}, false},
         "The release's tarball is built for Linux x86-64, and this runner is Linux aarch64: building "
         "mapscripts-scan.\n",
         [](const ReleaseAction& r) { r.addTool("uname", "#!/bin/sh\n[ \"$1\" = -m ] && echo aarch64 || echo Linux\n"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a release of its own: the cases change it.
        const ReleaseAction fresh;
        if (c.before) {
            c.before(fresh);
        }
        const ModTree mod;
        const TempDir runner;
        const RunResult result = fresh.run(mod, runner, c.how);
        EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
        // Holds in both directions: "Downloading " has to be missing where no download is begun,
        // and has to be there in the other cases.
        EXPECT_EQ(result.out.find("Downloading ") == std::string::npos, c.noDownload) << result.out;
        EXPECT_EQ(result.out.find("does not match") == std::string::npos, c.said.find("does not match") == std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("::group::Building mapscripts-scan\n"), std::string::npos) << result.out;
        // The build ends in an error here because the compilers on PATH are the failing ones. What
        // is tested is that a build is tried and why, not that it succeeds.
        EXPECT_NE(result.out.find("::error::mapscripts-scan could not be built; the log above says why.\n"),
                  std::string::npos)
            << result.out;
        // After a refused tarball and a failed build there is no scan to run, so a verdict in the
        // log would mean that the refused one was started.
        EXPECT_EQ(result.out.find("is bugged"), std::string::npos) << "a scan ran:\n" << result.out;
        EXPECT_TRUE(fresh.buildTried()) << "no build was tried";
    }
}

// A RUNNER_TEMP mounted noexec: the tarball unpacked there cannot run, and
// the scan is built instead.
TEST(GitHubActionRelease, BuildsWhenTheTarballCannotRunFromRunnerTemp) {
    if (const std::string why = whyNoRelease(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const TempDir probe;
    // Tries the very mount that run() needs, in a namespace that ends with the command. In the
    // inner shell "$0" is the probe's folder, being the first word after its script. Without the
    // right to do this the test is skipped.
    if (runShell(probe.path(), "unshare -m sh -c 'mount -t tmpfs -o noexec tmpfs \"$0\"' \"$1\" 2>&1", {probe.path()})
            .exitStatus != 0) {
        GTEST_SKIP() << "a file system mounted noexec needs unshare -m and mount, run as root";
    }
    const ReleaseAction release;
    const ModTree mod;
    const TempDir runner;
    const RunResult result = release.run(mod, runner, {"", "files", {}, true});
    // The text stops at the bracket, as the reason inside it is the system's and may be worded
    // differently.
    EXPECT_NE(result.out.find("::warning::The release's mapscripts-scan does not run on this runner ("),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("building mapscripts-scan instead.\n::group::Building mapscripts-scan\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("is bugged"), std::string::npos) << result.out;
    EXPECT_TRUE(release.buildTried()) << "no build was tried";
}

// git as a fresh machine has it: no user's or system's configuration, and
// an author for the commits.
const std::string kGitAlone =
    "export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=modder "
    "GIT_AUTHOR_EMAIL=modder@example.invalid GIT_COMMITTER_NAME=modder GIT_COMMITTER_EMAIL=modder@example.invalid; ";

// Makes `folder` a git repository with everything in it committed.
void commitAll(const std::string& folder, const char* message) {
    // The message travels as $1 and needs no quoting. The assertion ends this function alone, so a
    // caller goes on after a failed commit, with the failure recorded.
    const RunResult result =
        runShell(folder, kGitAlone + "git init -q . && git add -A && git commit -qm \"$1\"", {message});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
}

// git alone, the scan first on PATH, and pre-commit's cache in `home`.
std::string isolatedEnvironment(const std::string& bin, const std::string& home) {
    // Shell source to put in front of a script. The folders are in single quotes, but $PATH is
    // left for the shell to expand, so git and pre-commit are still found behind the scan. A HOME
    // and cache of the test's own keep the user's settings and installed hooks out of it.
    return kGitAlone + "export PATH='" + bin + "':\"$PATH\" HOME='" + home + "' PRE_COMMIT_HOME='" + home +
           "/pre-commit'; ";
}

// git diff of a repaired map, gzip and uncompressed, through the textconv
// that the README gives: the trailers that changed, the dropped unused
// block and the verdict, rather than "Binary files differ".
TEST(GitDiff, ShowsARepairThroughTheTextconv) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (std::system("command -v git >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "git is not installed";
    }
    // The first sequence has 17 descriptors: one block of 16 and 1 left over for the second. Hence
    // the repair turns the counts 15 and 2 into 16 and 1, and the last block's unknown bytes from
    // 9 into 0. The unused block's lines go without a replacement, as the block is dropped.
    const std::string changed =
        "-In 0'th block, 15 scripts were used.\n"
        "+In 0'th block, 16 scripts were used.\n"
        " In 0'th block, 4 unknown bytes = 5.\n"
        "-In 1'th block, 2 scripts were used.\n"
        "-In 1'th block, 4 unknown bytes = 9.\n"
        "-In last block 4 unknown bytes = 9.\n"
        "-Unused block detected.\n"
        "-In unused block, 6 scripts were used.\n"
        "-In unused block, 4 unknown bytes = 3.\n"
        "+In 1'th block, 1 scripts were used.\n"
        "+In 1'th block, 4 unknown bytes = 0.\n";
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "gzip" : "uncompressed");
        const ModTree mod;
        const TempDir home;
        if (packed) {
            mod.root.write(mod.bugged, mapbuild::gzipMember(buggedImage()));
        }
        // Ties .map files to a diff driver by name; the git config in the command below says which
        // program that driver runs. Without both parts git would treat the maps as binary.
        const std::string attributes = "*.map diff=fallout-map\n";
        mod.root.write(".gitattributes", {attributes.begin(), attributes.end()});
        // The bugged maps have to be committed before the fix, so that the diff shows the repair.
        commitAll(mod.root.path(), "maps");
        // sed drops the first two lines of the diff, the second of which holds object hashes. A
        // pipeline's status is that of its last command, here sed, so a failure of git or the
        // textconv has to show in the empty standard error or in the output checked below.
        const RunResult result = runShell(
            mod.root.path(),
            isolatedEnvironment(binFolder(home), home.path()) +
                "git config diff.fallout-map.textconv \"mapscripts-scan --textconv\" && "
                "mapscripts-scan --fix \"$1\" >/dev/null && git diff --no-color -U1 -- \"$1\" | sed 1,2d",
            {mod.bugged});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The line numbers follow from the changes: 7 lines go and 3 come among 3 unchanged ones,
        // so the first part is 10 lines long before and 6 after. The second part therefore starts
        // 4 lines earlier, at 15 instead of 19.
        EXPECT_EQ(result.out, "--- a/" + mod.bugged + "\n+++ b/" + mod.bugged + "\n@@ -7,10 +7,6 @@ script section at: 40252\n" +
                                  " Number of script's descriptors in 0'th sequence = 17\n" + changed +
                                  " Number of script's descriptors in 1'th sequence = 0\n"
                                  "@@ -19,2 +15,2 @@ Number of script's descriptors in 3'th sequence = 0\n"
                                  " Number of script's descriptors in 4'th sequence = 0\n"
                                  "-verdict: bugged\n+verdict: not bugged\n");
    }
}

std::string whyNoPreCommit() {
    if (std::string why = whyNoShellHere(); !why.empty()) {
        return why;
    }
    if (std::system("command -v git >/dev/null 2>&1") != 0) {
        return "git is not installed";
    }
    if (std::system("command -v pre-commit >/dev/null 2>&1") != 0) {
        return "pre-commit is not installed (Debian's package pre-commit, which scripts/test.sh installs)";
    }
    return "";
}

// The hook as this repository's .pre-commit-hooks.yaml has it now, committed
// or not: a repository of its own holding that file, as pre-commit clones one.
struct HookRepository {
    TempDir dir;
    std::string commit;
    HookRepository() {
        makeFolders(dir.file("scripts"));
        for (const char* file : {".pre-commit-hooks.yaml", "scripts/pre-commit-check.sh"}) {
            dir.write(file, mapbuild::readFile((kSourceDir + "/" + file).c_str()));
        }
        // The execute bit has to be set before the commit, because git records it and pre-commit
        // works on a clone.
        chmod(dir.file("scripts/pre-commit-check.sh").c_str(), 0755);
        commitAll(dir.path(), "hooks");
        // The line break is taken off so that the hash can stand in the middle of a YAML line as
        // rev.
        commit = runShell(dir.path(), kGitAlone + "git rev-parse HEAD | tr -d '\\n'", {}).out;
    }
};

// One hook run on one staged file. The wanted and unwanted texts are searched for in pre-commit's
// output, whose other lines are not compared.
struct HookCase {
    const char* name;
    const char* hook;
    std::string staged;
    // The hook's; pre-commit's own is 1 for any hook that fails.
    int exitStatus;
    std::vector<std::string> wanted;
    // Not in the output.
    std::vector<std::string> unwanted;
    bool repaired;
};

// Expected from the checking hook when a map is bugged. It must be absent for a file that is no
// map, since a fix would not help there.
const std::string kRemedy = "Run mapscripts-scan --fix on them, or commit with the mapscripts-fix hook.\n";

TEST(PreCommitHook, TryRepoJudgesOrRepairsTheStagedMaps) {
    if (const std::string why = whyNoPreCommit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const HookRepository hooks;
    // One file is staged in each case, so the scan counts 1 file although the tree holds more. The
    // fixing hook succeeds in its repair and still fails the run: pre-commit stops a commit whose
    // files a hook has changed, so that they can be staged again.
    const HookCase cases[] = {
        {"a bugged map", "mapscripts", "data/maps/arcaves.map", 1,
         {"Failed", "- hook id: mapscripts", "- exit code: 1", "data/maps/arcaves.map is bugged\n" + summary(1, 1, 0, 0, 0, 0) + kRemedy},
         {}, false},
        {"a clean map", "mapscripts", "data/maps/artemple.map", 0, {"Passed"}, {"is bugged", kRemedy}, false},
        {"a gzip map below", "mapscripts", "data/maps/den/denbus1.map", 0, {"Passed"}, {"is bugged", kRemedy}, false},
        {"a text file, which no repair makes a map", "mapscripts", "data/maps/notes.map", 3,
         {"Failed", "- exit code: 3", "data/maps/notes.map is not gzip archive\n"}, {kRemedy}, false},
        {"a bugged map, repaired", "mapscripts-fix", "data/maps/arcaves.map", 1,
         {"Failed", "- hook id: mapscripts-fix", "- files were modified by this hook",
          "data/maps/arcaves.map is repaired\n"},
         {}, true},
        {"a clean map, left", "mapscripts-fix", "data/maps/artemple.map", 0, {"Passed"}, {"modified"}, false},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModTree mod;
        const TempDir home;
        const Bytes before = mod.read(mod.bugged);
        const RunResult result =
            runShell(mod.root.path(),
                     isolatedEnvironment(binFolder(home), home.path()) +
                         "git init -q . && git add \"$1\" && pre-commit try-repo \"$2\" \"$3\"",
                     {c.staged, hooks.dir.path(), c.hook});
        for (const std::string& wanted : c.wanted) {
            EXPECT_NE(result.out.find(wanted), std::string::npos) << wanted << " is not in:\n" << result.out;
        }
        for (const std::string& unwanted : c.unwanted) {
            EXPECT_EQ(result.out.find(unwanted), std::string::npos) << unwanted << " is in:\n" << result.out;
        }
        // The hook's own status, 3 for instance, appears just in the text as "- exit code: 3";
        // pre-commit itself ends with 1.
        EXPECT_EQ(result.exitStatus, c.exitStatus == 0 ? 0 : 1) << result.out << result.err;
        // The bugged map is in the tree in each case but staged in two of them. In the others this
        // shows that a hook keeps to the files it is given.
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
    }
}

// The hooks as a mod's .pre-commit-config.yaml takes them, args: and all:
// the staged names follow the args, and a web page's source maps, which
// pre-commit tags as text like any .map, are left out.
TEST(PreCommitHook, TakesArgsAndLeavesSourceMapsOut) {
    if (const std::string why = whyNoPreCommit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const HookRepository hooks;
    struct Case {
        const char* name;
        const char* hook;
        // The YAML list of args; empty for none.
        std::string args;
        std::vector<std::string> staged;
        int exitStatus;
        std::vector<std::string> wanted;
        std::vector<std::string> unwanted;
        bool repaired;
    };
    const std::string old = "data/maps/old/arcaves.map";
    const std::string dashed = "data/maps/-x.map";
    const std::vector<std::string> sourceMaps = {"web/app.js.map", "web/style.css.map", "web/APP.MJS.MAP"};
    // The staged files that should give no error once the folder old is excluded: a bugged map in
    // old, a clean map whose name starts with a dash, and the source maps. withBugged adds one
    // bugged map that no exclude covers.
    std::vector<std::string> leftOut = {old, dashed};
    leftOut.insert(leftOut.end(), sourceMaps.begin(), sourceMaps.end());
    std::vector<std::string> withBugged = leftOut;
    withBugged.push_back("data/maps/arcaves.map");
    // Where withBugged is staged, the count is 2 files: the dashed map and arcaves.map. The source
    // maps never reach the scan and the one in old is excluded. Unlike in HookCase, exitStatus
    // here is that of pre-commit itself.
    const Case cases[] = {
        {"source maps alone: nothing to check", "mapscripts", "", sourceMaps, 0, {"(no files to check)Skipped"}, {},
         false},
        {"an exclude and the quiet option", "mapscripts", "[--exclude=old, -q]", leftOut, 0, {"Passed"},
         {"is bugged", "web/"}, false},
        {"an exclude with its value apart", "mapscripts", "[--exclude, old]", leftOut, 0, {"Passed"}, {"is bugged"},
         false},
        {"an exclude, a bugged map staged too", "mapscripts", "[--exclude=old]", withBugged, 1,
         {"data/maps/arcaves.map is bugged\n" + summary(2, 1, 0, 0, 0, 0) + kRemedy}, {old + " is bugged"}, false},
        {"the fixer with an exclude", "mapscripts-fix", "[--exclude=data/maps/old/]", withBugged, 1,
         {"files were modified by this hook", "data/maps/arcaves.map is repaired\n" + summary(2, 1, 1, 0, 0, 0)},
         {old, "Unknown option"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModTree mod;
        makeFolders(mod.root.file("data/maps/old"));
        makeFolders(mod.root.file("web"));
        mod.root.write(old, buggedImage());
        mod.root.write(dashed, cleanImage());
        // Plain JSON, which the scan would report as no map. A source map that slipped through to
        // the hook would thus fail the cases that expect "Passed".
        const std::string sourceMap = R"({"version":3,"sources":["app.ts"],"mappings":"AAAA"})" "\n";
        for (const std::string& name : sourceMaps) {
            mod.root.write(name, {sourceMap.begin(), sourceMap.end()});
        }
        const TempDir home;
        std::string config = "repos:\n- repo: " + hooks.dir.path() + "\n  rev: " + hooks.commit +
                             "\n  hooks:\n  - id: " + c.hook + "\n";
        // Without args the key is left out altogether, so that the hook runs with whatever its own
        // definition gives.
        if (!c.args.empty()) {
            config += "    args: " + c.args + "\n";
        }
        mod.root.write(".pre-commit-config.yaml", {config.begin(), config.end()});
        const Bytes before = mod.read(mod.bugged);
        const Bytes oldBefore = mod.read(old);
        std::vector<std::string> words = c.staged;
        const RunResult result = runShell(mod.root.path(),
                                          isolatedEnvironment(binFolder(home), home.path()) +
                                              "git init -q . && git add .pre-commit-config.yaml \"$@\" && "
                                              "pre-commit run",
                                          words);
        for (const std::string& wanted : c.wanted) {
            EXPECT_NE(result.out.find(wanted), std::string::npos) << wanted << " is not in:\n" << result.out;
        }
        for (const std::string& unwanted : c.unwanted) {
            EXPECT_EQ(result.out.find(unwanted), std::string::npos) << unwanted << " is in:\n" << result.out;
        }
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
        // The excluded map is bugged too, so a fixer that ignored the exclude would change it.
        EXPECT_EQ(mod.read(old), oldBefore);
    }
}

TEST(PreCommitHook, RefusesTheCommitOfABuggedMapAndTakesAClean) {
    if (const std::string why = whyNoPreCommit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const HookRepository hooks;
    const ModTree mod;
    const TempDir home;
    const std::string config = "repos:\n- repo: " + hooks.dir.path() +
                               "\n  rev: " + hooks.commit + "\n  hooks:\n  - id: mapscripts\n";
    // Built once and used for each command, because binFolder cannot be called twice on the same
    // folder.
    const std::string environment = isolatedEnvironment(binFolder(home), home.path());
    mod.root.write(".pre-commit-config.yaml", {config.begin(), config.end()});
    // The configuration is committed before the hook is installed, so this first commit goes
    // through unchecked and the history starts with exactly one commit.
    RunResult result = runShell(mod.root.path(),
                                environment + "git init -q . && git add .pre-commit-config.yaml && "
                                              "git commit -qm config && pre-commit install",
                                {});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

    // git runs its hooks with their output on standard error.
    result = runShell(mod.root.path(), environment + "git add \"$1\" \"$2\" && git commit -qm maps",
                      {mod.bugged, mod.clean});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_NE(result.err.find("data/maps/arcaves.map is bugged\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(kRemedy), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("artemple"), std::string::npos) << result.err;
    // The count is still 1, the configuration's commit, which proves the refusal by the history
    // and not just by the status.
    result = runShell(mod.root.path(), environment + "git rev-list --count HEAD", {});
    EXPECT_EQ(result.out, "1\n") << "the bugged map was committed";

    // git reset takes both maps out of the index, where the refused commit left them, and the
    // clean one is added alone. The count then is 2: the configuration and this commit.
    result = runShell(mod.root.path(), environment + "git reset -q && git add \"$1\" && git commit -qm clean && "
                                                     "git rev-list --count HEAD",
                      {mod.clean});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("Passed"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "2\n");
}

}  // namespace
