// The GitHub Action's script and the pre-commit hook, run as a mod's CI and
// a modder's commit run them: on a tree laid out like a mod's, with the
// built mapscripts-scan, and for the hook Debian's pre-commit and git.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The source tree's root, from which the scripts and hook files under test are read; the trees
// they run on are built fresh in temporary folders.
const std::string kSourceDir = MAPSCRIPTS_SOURCE_DIR;

// Takes the same map options and the same noise arguments as repairedImage(), so the two images
// differ only in what the section builders put in. Change one and the other has to follow, or the
// byte comparisons after a repair fail.
Bytes buggedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::workedExample(map).noise(3000, 5);
    return map.image();
}

// The exact bytes that a repair of buggedImage() must leave on disk; the tests compare the whole
// file with it, not only the verdict that was printed.
Bytes repairedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::repairedWorkedExample(map).noise(3000, 5);
    return map.image();
}

// An uncompressed image with nothing to repair. ModTree stores it once as it is and once inside a
// gzip member, so both forms are scanned.
Bytes cleanImage() {
    MapBuilder map({.version = 20, .varCount1 = 2, .varCount2 = 0, .mapFlags = 0xE});
    mapbuild::sections::clean(map, {0, 20, 3, 0, 17}).noise(2000, 9);
    return map.image();
}

// Creates missing parents too and accepts a folder that exists already. The assertion needs a
// function that returns void, which is why constructors and value-returning helpers call this one.
// A failure is recorded here, but the caller still runs on.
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
    // These paths are relative to `root`. The scripts run with `root` as their current folder, so
    // the same strings appear in the expected output.
    std::string bugged = "data/maps/arcaves.map";
    std::string clean = "data/maps/artemple.map";
    std::string packed = "data/maps/den/denbus1.map";
    std::string notAMap = "data/maps/notes.map";

    // A scan of data/maps counts four files here: arcaves.map, artemple.map, den/denbus1.map and
    // notes.map. The expected summaries start from that, with one bugged and one not a map;
    // readme.txt and the copy in .backup stay out of the count.
    ModTree() {
        makeFolders(root.file("data/maps/den"));
        makeFolders(root.file("data/maps/.backup"));
        root.write(bugged, buggedImage());
        root.write(clean, cleanImage());
        root.write(packed, mapbuild::gzipMember(cleanImage()));
        const std::string text = "Maps of the mod, uncompressed.\n";
        root.write(notAMap, {text.begin(), text.end()});
        root.write("data/maps/readme.txt", {text.begin(), text.end()});
        // Holds the same bytes as the bugged map, so a repair that strayed into the hidden folder
        // would show as a change.
        root.write("data/maps/.backup/arcaves.map", buggedImage());
    }
    [[nodiscard]] Bytes read(const std::string& name) const { return mapbuild::readFile(root.file(name).c_str()); }
};

// A folder holding `mapscripts-scan`, to put first on PATH: the built
// scan itself or, where the tests run under a checker (valgrind), a script
// that runs it under that checker.
std::string binFolder(const TempDir& dir) {
    const std::string bin = dir.file("bin");
    makeFolders(bin);
    const std::string scan = bin + "/mapscripts-scan";
    // A variable that is set but empty counts as no wrapper, the same as one that is unset.
    const char* wrapper = std::getenv("MAPSCRIPTS_TOOL_WRAPPER");
    if (wrapper != nullptr && *wrapper != '\0') {
        // The wrapper stands unquoted so that the shell splits it into a command and its options,
        // while the scan's path is quoted as one word. With exec the checker takes the shell's
        // place and its exit status reaches the caller; "$@" hands on arguments with spaces whole.
        const std::string script =
            std::string("#!/bin/sh\nexec ") + wrapper + " '" + testing_support::scanPath() + "' \"$@\"\n";
        dir.write("bin/mapscripts-scan", {script.begin(), script.end()});
        // The lookup on PATH takes only executable files, so the script needs the mode bits before
        // it is run.
        chmod(scan.c_str(), 0755);
    } else {
        // Throws if the link exists already, so binFolder() is called once for each folder.
        std::filesystem::create_symlink(testing_support::scanPath(), scan);
    }
    // The path points into `dir`, so the caller keeps that TempDir until the programs using it
    // have ended.
    return bin;
}

// A shell command with its words in "$1"…, run in `folder` outside any
// wrapper: the programs it starts start the scan themselves.
RunResult runShell(const std::string& folder, const std::string& script, const std::vector<std::string>& words) {
    RunOptions options;
    options.program = "/bin/sh";
    // The argument list below brings its own argv[0], the first "sh".
    options.rawArgv = true;
    options.workingDirectory = folder;
    // After -c and the script, the next word becomes $0, so the second "sh" fills that place and
    // words[0] arrives as $1. With {tarball, name} the script sees the tarball as $1 and the name
    // as $2. Passed this way, the words need no quoting for spaces.
    std::vector<std::string> argv = {"sh", "-c", script, "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runTool(argv, options);
}

// An empty result means the test can run. The caller does the skipping itself, because GTEST_SKIP
// returns only from the function it stands in.
std::string whyNoShellHere() {
    if (testing_support::runsWindowsBuild()) {
        return "the action and the hook run the Linux build; the windows stage tests the .exe";
    }
    return "";
}

// The scan's last line.
std::string summary(int files, int bugged, int repaired, int damaged, int notMaps, int unreadable) {
    // summary(4, 1, 0, 0, 1, 0) gives "Files: 4, bugged: 1, repaired: 0, damaged: 0, not maps: 1,
    // could not be read: 0". All six arguments are ints, so the compiler does not notice two that
    // are swapped.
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
    // The whole of standard output, compared exactly, so an extra line fails the case as surely as
    // a lost one.
    std::string out;
    // In the cases below, 0 means no bugged map is left, 1 that one is, 2 that a path could not be
    // opened or an input was refused, and 3 that a Git LFS pointer was found.
    int exitStatus;
    // Whether arcaves.map must end up equal to repairedImage(); where false, it must keep its
    // bytes.
    bool repaired;
};

// What the Action prints around the scan's lines: a group in the log, and
// the counts again below it.
std::string grouped(const std::string& mode, const std::string& lines, const std::string& counts) {
    // `lines` may be empty, as when the scanned maps are all in order; the group then holds the
    // counts alone.
    return "::group::mapscripts-scan " + mode + "\n" + lines + counts + "::endgroup::\n" + counts;
}

// The Action's script run on `mod` with the inputs, the built scan as
// MAPSCRIPTS_SCAN unless `script` says otherwise; RUNNER_TEMP,
// GITHUB_OUTPUT and GITHUB_STEP_SUMMARY lie in `github`.
RunResult runAction(const ModTree& mod, const TempDir& github, const std::vector<std::string>& inputs,
                    const std::string& actionScript = kSourceDir + "/scripts/action.sh") {
    // The unset comes first so that settings in the environment of the test run itself, which may
    // be a CI job, do not reach the script. Of the words, $1 is the folder with the scan, $2 the
    // Action's script and $3 the folder for GitHub's files.
    std::string script =
        "unset INPUT_PATHS INPUT_FIX INPUT_EXCLUDE MAPSCRIPTS_ACTION_REF MAPSCRIPTS_ACTION_REPOSITORY "
        "MAPSCRIPTS_DOWNLOAD_URL; export MAPSCRIPTS_SCAN=\"$1/mapscripts-scan\" RUNNER_TEMP=\"$3\" "
        "GITHUB_OUTPUT=\"$3/output\" GITHUB_STEP_SUMMARY=\"$3/summary\"";
    for (const std::string& input : inputs) {
        // Each input is pasted in as shell source, so a value with spaces or line breaks carries
        // its own single quotes, as in INPUT_PATHS='  data/maps/den...'. The inputs come after the
        // unset and the exports, which would otherwise undo them.
        script += "; export " + input;
    }
    // bash takes the place of sh, so the status that runShell() reports is the Action script's
    // own.
    script += "; exec bash \"$2\"";
    const TempDir bin;
    return runShell(mod.root.path(), script, {binFolder(bin), actionScript, github.path()});
}

std::string readText(const std::string& path) {
    const Bytes bytes = mapbuild::readFile(path.c_str());
    return {bytes.begin(), bytes.end()};
}

TEST(GitHubAction, ScansTheModsMapsAndAnnotatesThem) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string bugged = "data/maps/arcaves.map";
    // GitHub's annotation form: the file the annotation is attached to, then after the second ::
    // the text, which is the scan's own line.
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
        {"an exclude of a path below the folder", {"INPUT_EXCLUDE=den/*"},
         grouped(check, error + warning, summary(3, 1, 0, 0, 1, 0)), 1, false},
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
        // A new tree for each case, because the fix cases rewrite the bugged map.
        const ModTree mod;
        // The folders -old and lfs lie outside data/maps, so they are scanned only where a case
        // names them and the default count stays at four.
        makeFolders(mod.root.file("-old"));
        mod.root.write("-old/arcaves.map", buggedImage());
        makeFolders(mod.root.file("lfs"));
        // Has the form of a Git LFS pointer: the version line, an oid of 64 hexadecimal digits,
        // which is the length of a SHA-256 sum, and the size.
        const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                                    "\nsize 31337\n";
        mod.root.write("lfs/arcaves.map", {pointer.begin(), pointer.end()});
        // Lies outside the mod's tree, so the files written for GitHub are not among those
        // scanned.
        const TempDir github;
        // Read before the run, so that the checks below compare with what was on disk rather than
        // with a second build of the image.
        const Bytes before = mod.read(mod.bugged);
        const Bytes cleanBefore = mod.read(mod.clean);
        const Bytes packedBefore = mod.read(mod.packed);
        const RunResult result = runAction(mod, github, c.inputs);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        // A repair must give exactly the expected image; a check, or a case that failed early,
        // must leave the file alone.
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
        EXPECT_EQ(mod.read(mod.clean), cleanBefore);
        EXPECT_EQ(mod.read(mod.packed), packedBefore);
        // `before` serves here too, since ModTree writes the same image to both places.
        EXPECT_EQ(mod.read("data/maps/.backup/arcaves.map"), before) << "the hidden folder was entered";
    }
}

// More bugged maps than GitHub shows annotations of in a step: the job
// summary names every one, and the outputs count them and list them for a
// later step.
TEST(GitHubAction, SummarizesEveryMapThatIsNotCleanAndSetsTheOutputs) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix ? "fix" : "check");
        const ModTree mod;
        makeFolders(mod.root.file("data/maps/many"));
        std::string rows;
        // The names as they are, one a line, in the order in which the scan reports them:
        // arcaves.map, the maps in many, then notes.map. The two that are in order, artemple.map
        // and denbus1.map, must not be listed.
        std::string listed = "data/maps/arcaves.map\n";
        const std::string level = fix ? "notice" : "error";
        const std::string verdict = fix ? " is repaired" : " is bugged";
        // In the summary the dot before map is escaped for Markdown; the list in `listed` has the
        // plain name.
        rows += "| data/maps/arcaves\\.map | " + level + " | data/maps/arcaves\\.map" + verdict + " |\n";
        // Twelve maps on top of ModTree's four make 16 files, and with arcaves.map 13 of them are
        // bugged. Starting at 10 keeps the numbers at two digits, so the order by name is also the
        // order by number.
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
        // The level of the other mode must not appear: a repaired map is no error, and a check has
        // no repair to give notice of.
        EXPECT_EQ(result.out.find(fix ? "::error" : "::notice"), std::string::npos) << result.out;
        const std::string mode = fix ? "--fix" : "--check";
        // The bugged column stays at 13 after a repair as well: it counts what the scan found, and
        // the repaired column says how many of those were put right.
        EXPECT_EQ(readText(github.file("summary")),
                  "### mapscripts-scan " + mode +
                      "\n\n| Files | Bugged | Repaired | Damaged | Not maps | Could not be read |\n"
                      "|---|---|---|---|---|---|\n| 16 | 13 | " + (fix ? "13" : "0") +
                      " | 0 | 1 | 0 |\n\n| Map | Annotation | Line |\n|---|---|---|\n" + rows);
        const std::string output = readText(github.file("output"));
        // Compares all that stands before maps-file=, so the six counts have to come first and in
        // this order. Without that key the substring would be the whole file; the assertion below
        // catches that.
        EXPECT_EQ(output.substr(0, output.find("maps-file=")),
                  std::string("files=16\nbugged=13\nrepaired=") + (fix ? "13" : "0") +
                      "\ndamaged=0\nnot-maps=1\nunreadable=0\n");
        const std::size_t file = output.find("maps-file=");
        ASSERT_NE(file, std::string::npos) << output;
        // The key maps-file= is 10 characters long, and the eleventh taken off is the final line
        // break. With the key at 70 in a file of 100 characters, the path is the 19 characters
        // from 80 to 98. This holds only while maps-file is the last output.
        const std::string maps = output.substr(file + 10, output.size() - file - 11);
        // rfind from position 0 can match only at the start, so this tests for the prefix.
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
    // Each of these characters has a meaning in Markdown or HTML; an unescaped | would end the
    // table's cell in the middle of the name.
    mod.root.write("data/maps/a|b_*c*<i>.map", buggedImage());
    const TempDir github;
    // With arcaves.map excluded, the status 1 can only come from the map with the unusual name.
    const RunResult result = runAction(mod, github, {"INPUT_EXCLUDE=arcaves.map"});
    EXPECT_EQ(result.exitStatus, 1) << result.out;
    // This local hides the function summary() for the rest of the test.
    const std::string summary = readText(github.file("summary"));
    EXPECT_NE(summary.find("| data/maps/a\\|b\\_\\*c\\*\\<i\\>\\.map | error | data/maps/a\\|b\\_\\*c\\*\\<i\\>\\.map is bugged |\n"),
              std::string::npos)
        << summary;
}

// The Action taken at a release's tag, as GitHub runs it, with the
// release's tarball served from this machine: what is in the tarball runs,
// and nothing is built; a tarball that does not match the checksum
// committed in the action's checkout is refused, and the build follows.
// The release stage runs this with its own tarball
// (MAPSCRIPTS_RELEASE_TARBALL); elsewhere the tarball holds the built scan.
TEST(GitHubActionRelease, RunsTheReleasedTarballAndBuildsNothing) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // The shell's status is 0 only if both programs are found.
    if (std::system("command -v python3 >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 and curl serve and fetch the tarball (Debian's python3 and curl)";
    }
    // The action's checkout at the tag: its script, the project's scripts
    // for a build, and the checksums committed with it.
    const TempDir action;
    makeFolders(action.file("scripts"));
    makeFolders(action.file("packaging"));
    for (const char* file : {"scripts/action.sh", "scripts/ensure-tools.sh"}) {
        action.write(file, mapbuild::readFile((kSourceDir + "/" + file).c_str()));
    }
    // The tarball where a release's files lie: one folder a tag.
    const TempDir served;
    const char* released = std::getenv("MAPSCRIPTS_RELEASE_TARBALL");
    // An empty variable counts as unset, and the test then packs a tarball of its own.
    const bool ofARelease = released != nullptr && *released != '\0';
    const std::string file = ofARelease ? std::filesystem::path(released).filename().string()
                                        : "mapscripts-" MAPSCRIPTS_VERSION "-linux-x86_64.tar.gz";
    const std::string name = file.substr(0, file.size() - std::string(".tar.gz").size());
    // Takes the version out of the name. In mapscripts-1.2-linux-x86_64, of 27 characters, the
    // first 11 are skipped, and 27 less the 24 of the fixed parts leaves 3: "1.2". The name has to
    // have this form.
    const std::string version =
        name.substr(std::string("mapscripts-").size(), name.size() - std::string("mapscripts--linux-x86_64").size());
    makeFolders(served.file("v" + version));
    const std::string tarball = served.file("v" + version + "/" + file);
    if (ofARelease) {
        // Copied rather than linked, because a later case appends a byte to the served file and
        // the release's own must stay as it is.
        std::filesystem::copy_file(released, tarball);
    } else {
        const TempDir stage;
        makeFolders(stage.file(name));
        // Gives the tarball the layout NAME/bin/mapscripts-scan. Without a wrapper, tar stores the
        // link that binFolder() made and not the program behind it, so this tarball works only
        // where the built scan is at that path.
        std::filesystem::rename(binFolder(stage), stage.file(name + "/bin"));
        const RunResult packed = runShell(stage.path(), "tar -czf \"$1\" \"$2\"", {tarball, name});
        ASSERT_EQ(packed.exitStatus, 0) << packed.err;
    }
    // sha256sum writes the name as it was given, so the command first goes to the tarball's
    // folder; the line then holds the bare file name and not a temporary path.
    const RunResult summed =
        runShell(served.path(), "cd \"$(dirname \"$1\")\" && sha256sum \"$(basename \"$1\")\"", {tarball});
    ASSERT_EQ(summed.exitStatus, 0) << summed.err;
    // Written before the cases run, so the byte added later makes the tarball differ from the
    // committed sum.
    action.write("packaging/SHA256SUMS", {summed.out.begin(), summed.out.end()});

    // Every compiler, build tool and installer on PATH fails the build and
    // says it was called.
    const TempDir tools;
    // Each tool below adds its name to this file when it is called. The file's mere existence
    // therefore shows that a build was tried.
    const std::string calls = tools.file("calls");
    makeFolders(tools.file("bin"));
    for (const char* tool : {"cc", "c++", "gcc", "g++", "clang", "clang++", "cmake", "make", "apt-get", "sudo"}) {
        const std::string script = "#!/bin/sh\necho " + std::string(tool) + " >>'" + calls + "'\nexit 1\n";
        tools.write(std::string("bin/") + tool, {script.begin(), script.end()});
        chmod(tools.file(std::string("bin/") + tool).c_str(), 0755);
    }
    // The server on a port of its own, which it names on its first line.
    const std::string serveAndRun =
        "cd \"$2\" && python3 -u -m http.server 0 --bind 127.0.0.1 >\"$3/server.log\" 2>&1 & server=$!; "
        "trap 'kill $server' EXIT; "
        "for i in $(seq 100); do port=$(sed -n 's/.* port \\([0-9]*\\).*/\\1/p' \"$3/server.log\"); "
        "[ -n \"$port\" ] && break; sleep 0.1; done; "
        "export PATH=\"$4:$PATH\" MAPSCRIPTS_DOWNLOAD_URL=\"http://127.0.0.1:$port\" MAPSCRIPTS_ACTION_REF=\"v$5\" "
        "RUNNER_TEMP=\"$3\" INPUT_FIX=false; unset MAPSCRIPTS_SCAN GITHUB_OUTPUT GITHUB_STEP_SUMMARY "
        "MAPSCRIPTS_ACTION_REPOSITORY; [ \"$7\" = served ] || unset MAPSCRIPTS_DOWNLOAD_URL; "
        "cd \"$1\" && bash \"$6\"";
    struct Case {
        const char* name;
        bool tampered;
        // No MAPSCRIPTS_DOWNLOAD_URL, and no repository to make one of.
        bool nowhere;
    };
    // The order matters: the byte added for the second case stays in the tarball, so the case that
    // needs it whole must come first. The third downloads nothing, so the changed file does not
    // disturb it.
    for (const Case c : {Case{"the release's tarball", false, false}, Case{"a tampered tarball", true, false},
                         Case{"no repository to download from", false, true}}) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case recorded; it is no error if the file does not exist.
        std::filesystem::remove(calls);
        if (c.tampered) {
            // One zero byte at the end is enough to change the checksum. gzip passes over trailing
            // zeros, so the archive would still unpack, and the checksum is what tells the two
            // apart.
            std::FILE* appended = std::fopen(tarball.c_str(), "ab");
            ASSERT_NE(appended, nullptr);
            std::fputc(0, appended);
            std::fclose(appended);
        }
        const ModTree mod;
        // New for each case, so that no server.log with an earlier server's port is read and
        // nothing downloaded before is found.
        const TempDir runner;
        const RunResult result = runShell(mod.root.path(), serveAndRun,
                                          {mod.root.path(), served.path(), runner.path(), tools.file("bin"), version,
                                           action.file("scripts/action.sh"), c.nowhere ? "nowhere" : "served"});
        if (c.nowhere) {
            EXPECT_NE(result.out.find("No repository to download the release's tarball from; building "
                                      "mapscripts-scan.\n::group::Building mapscripts-scan\n"),
                      std::string::npos)
                << result.out;
            EXPECT_TRUE(std::filesystem::exists(calls)) << "no build was tried";
        } else if (!c.tampered) {
            EXPECT_NE(result.out.find("Using " + name + ".tar.gz, its checksum matching packaging/SHA256SUMS\n"),
                      std::string::npos)
                << result.out;
            // Searched for as one piece, so the two annotations must follow each other directly
            // and the counts must come right after them.
            EXPECT_NE(result.out.find("::error file=data/maps/arcaves.map::data/maps/arcaves.map is bugged\n" +
                                      std::string("::warning file=data/maps/notes.map::") +
                                      "data/maps/notes.map is not gzip archive\n" + summary(4, 1, 0, 0, 1, 0)),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
            // The message after << is evaluated only when the check fails, so `calls` is read only
            // if it exists.
            EXPECT_FALSE(std::filesystem::exists(calls)) << "called: " << readText(calls);
        } else {
            // Starts at /v because the address before it holds a port that differs from run to
            // run.
            EXPECT_NE(result.out.find("/v" + version + "/" + name +
                                      ".tar.gz does not match the checksum in packaging/SHA256SUMS; building "
                                      "mapscripts-scan instead.\n::group::Building mapscripts-scan\n"),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("::error::mapscripts-scan could not be built; the log above says why.\n"),
                      std::string::npos)
                << result.out;
            EXPECT_EQ(result.out.find("is bugged"), std::string::npos) << "the tampered tarball ran:\n" << result.out;
            EXPECT_TRUE(std::filesystem::exists(calls)) << "no build was tried";
        }
    }
}

// git as a fresh machine has it: no user's or system's configuration, and
// an author for the commits.
const std::string kGitAlone =
    "export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=modder "
    "GIT_AUTHOR_EMAIL=modder@example.invalid GIT_COMMITTER_NAME=modder GIT_COMMITTER_EMAIL=modder@example.invalid; ";

// Makes `folder` a git repository with everything in it committed.
void commitAll(const std::string& folder, const char* message) {
    // The message goes in as $1 and so may hold spaces. With nothing to commit, git fails and the
    // assertion reports it.
    const RunResult result =
        runShell(folder, kGitAlone + "git init -q . && git add -A && git commit -qm \"$1\"", {message});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
}

// git alone, the scan first on PATH, and pre-commit's cache in `home`.
std::string isolatedEnvironment(const std::string& bin, const std::string& home) {
    // Meant to be put in front of a command, hence the closing semicolon. "$PATH" is left for the
    // shell to expand, after `bin`, so this scan is found before an installed one. Both folders
    // stand in single quotes and must not contain one.
    return kGitAlone + "export PATH='" + bin + "':\"$PATH\" HOME='" + home + "' PRE_COMMIT_HOME='" + home +
           "/pre-commit'; ";
}

// Gives the first reason found, or an empty string if the test can run. The Windows build is ruled
// out before the shell is asked for programs.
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
    // The full hash, which the commit test writes as `rev` in the mod's configuration.
    std::string commit;
    HookRepository() {
        makeFolders(dir.file("scripts"));
        for (const char* file : {".pre-commit-hooks.yaml", "scripts/pre-commit-check.sh"}) {
            dir.write(file, mapbuild::readFile((kSourceDir + "/" + file).c_str()));
        }
        // Done before the commit, because git records the executable bit and a clone gets the mode
        // from there.
        chmod(dir.file("scripts/pre-commit-check.sh").c_str(), 0755);
        commitAll(dir.path(), "hooks");
        // tr takes off git's line break, so the hash can be set into a line of YAML.
        commit = runShell(dir.path(), kGitAlone + "git rev-parse HEAD | tr -d '\\n'", {}).out;
    }
};

struct HookCase {
    const char* name;
    // The hook's id, as .pre-commit-hooks.yaml gives it.
    const char* hook;
    // The one path added to the index; pre-commit hands the hook staged files, so the rest of the
    // tree stays unjudged.
    std::string staged;
    // The hook's; pre-commit's own is 1 for any hook that fails.
    int exitStatus;
    // Each of these must occur somewhere in standard output; their order among each other is not
    // checked.
    std::vector<std::string> wanted;
    // Not in the output.
    std::vector<std::string> unwanted;
    bool repaired;
};

// Expected only where a repair would help: with a bugged map, but not with a text file or a map
// that is in order.
const std::string kRemedy = "Run mapscripts-scan --fix on them, or commit with the mapscripts-fix hook.\n";

TEST(PreCommitHook, TryRepoJudgesOrRepairsTheStagedMaps) {
    if (const std::string why = whyNoPreCommit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const HookRepository hooks;
    // The summary counts one file, the staged one, and not the four that a scan of data/maps
    // finds. A repair also ends in 1, because pre-commit fails a hook that modified files, so the
    // modder has to stage the repaired map and commit again.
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
        // A new home for each case gives pre-commit an empty cache, so no case relies on what
        // another one cloned.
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
        // pre-commit turns the hook's 3 into 1 as well; that it was 3 is checked through "- exit
        // code: 3" among the wanted lines.
        EXPECT_EQ(result.exitStatus, c.exitStatus == 0 ? 0 : 1) << result.out << result.err;
        // Also checked where another file was staged: the bugged map lies in the tree there too
        // and must be left as it was.
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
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
    const std::string environment = isolatedEnvironment(binFolder(home), home.path());
    mod.root.write(".pre-commit-config.yaml", {config.begin(), config.end()});
    // The configuration is committed before the hook is installed, so this first commit does not
    // pass through it and the history starts at one.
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
    // One commit is the configuration's; a second would mean that the maps went in.
    result = runShell(mod.root.path(), environment + "git rev-list --count HEAD", {});
    EXPECT_EQ(result.out, "1\n") << "the bugged map was committed";

    // The reset empties the index of both maps and leaves the files in place; then the map that is
    // in order is staged alone. The count is printed only if the commit succeeded, and now it must
    // be two.
    result = runShell(mod.root.path(), environment + "git reset -q && git add \"$1\" && git commit -qm clean && "
                                                     "git rev-list --count HEAD",
                      {mod.clean});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("Passed"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "2\n");
}

}  // namespace
