// The GitHub Action's script and the pre-commit hook, run as a mod's CI and
// a modder's commit run them: on a tree laid out like a mod's, with the
// built mapscripts-scan, and for the hook Debian's pre-commit and git.

#include <gtest/gtest.h>

#include <sys/stat.h>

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

const std::string kSourceDir = MAPSCRIPTS_SOURCE_DIR;

Bytes buggedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::workedExample(map).noise(3000, 5);
    return map.image();
}

Bytes repairedImage() {
    MapBuilder map({.version = 20, .varCount1 = 3, .varCount2 = 1, .mapFlags = 0xC});
    mapbuild::sections::repairedWorkedExample(map).noise(3000, 5);
    return map.image();
}

Bytes cleanImage() {
    MapBuilder map({.version = 20, .varCount1 = 2, .varCount2 = 0, .mapFlags = 0xE});
    mapbuild::sections::clean(map, {0, 20, 3, 0, 17}).noise(2000, 9);
    return map.image();
}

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
    std::string bugged = "data/maps/arcaves.map";
    std::string clean = "data/maps/artemple.map";
    std::string packed = "data/maps/den/denbus1.map";
    std::string notAMap = "data/maps/notes.map";

    ModTree() {
        makeFolders(root.file("data/maps/den"));
        makeFolders(root.file("data/maps/.backup"));
        root.write(bugged, buggedImage());
        root.write(clean, cleanImage());
        root.write(packed, mapbuild::gzipMember(cleanImage()));
        const std::string text = "Maps of the mod, uncompressed.\n";
        root.write(notAMap, {text.begin(), text.end()});
        root.write("data/maps/readme.txt", {text.begin(), text.end()});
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
    const char* wrapper = std::getenv("MAPSCRIPTS_TOOL_WRAPPER");
    if (wrapper != nullptr && *wrapper != '\0') {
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
RunResult runShell(const std::string& folder, const std::string& script, const std::vector<std::string>& words) {
    RunOptions options;
    options.program = "/bin/sh";
    options.rawArgv = true;
    options.workingDirectory = folder;
    std::vector<std::string> argv = {"sh", "-c", script, "sh"};
    argv.insert(argv.end(), words.begin(), words.end());
    return runTool(argv, options);
}

std::string whyNoShellHere() {
    if (testing_support::runsWindowsBuild()) {
        return "the action and the hook run the Linux build; the windows stage tests the .exe";
    }
    return "";
}

// The scan's last line.
std::string summary(int files, int bugged, int repaired, int damaged, int notMaps, int unreadable) {
    return "Files: " + std::to_string(files) + ", bugged: " + std::to_string(bugged) + ", repaired: " +
           std::to_string(repaired) + ", damaged: " + std::to_string(damaged) + ", not maps: " +
           std::to_string(notMaps) + ", could not be read: " + std::to_string(unreadable) + "\n";
}

// The Action as GitHub runs it: the inputs in the environment, the
// workspace as the current folder.
struct ActionCase {
    const char* name;
    // Each NAME=value exported before the script runs; unset otherwise.
    std::vector<std::string> inputs;
    std::string out;
    int exitStatus;
    bool repaired;
};

TEST(GitHubAction, ScansTheModsMapsAndAnnotatesThem) {
    if (const std::string why = whyNoShellHere(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::string bugged = "data/maps/arcaves.map";
    const std::string error = "::error file=" + bugged + "::" + bugged + " is bugged\n";
    const std::string warning = "::warning file=data/maps/notes.map::data/maps/notes.map is not gzip archive\n";
    const std::string repaired = "::notice file=" + bugged + "::" + bugged + " is repaired\n";
    const ActionCase cases[] = {
        {"no inputs: data/maps, checked", {}, error + warning + summary(4, 1, 0, 0, 1, 0), 1, false},
        {"the inputs' defaults", {"INPUT_PATHS=data/maps", "INPUT_FIX=false"},
         error + warning + summary(4, 1, 0, 0, 1, 0), 1, false},
        {"fix", {"INPUT_FIX=true"},
         repaired + warning + summary(4, 1, 1, 0, 1, 0), 0, true},
        {"fix, as YAML may spell it", {"INPUT_FIX=True"},
         repaired + warning + summary(4, 1, 1, 0, 1, 0), 0, true},
        {"paths one a line, spaces and blank lines around them",
         {"INPUT_PATHS='  data/maps/den\n\ndata/maps/artemple.map  \n'"},
         summary(2, 0, 0, 0, 0, 0), 0, false},
        {"a path that does not exist", {"INPUT_PATHS=data/map"},
         "::warning file=data/map::Can not open file: data/map\n" + summary(1, 0, 0, 0, 0, 1), 2, false},
        {"fix neither true nor false", {"INPUT_FIX=yes"},
         "::error::The input fix is 'yes'; it must be true or false.\n", 2, false},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModTree mod;
        const TempDir bin;
        const Bytes before = mod.read(mod.bugged);
        const Bytes cleanBefore = mod.read(mod.clean);
        const Bytes packedBefore = mod.read(mod.packed);
        std::string script = "unset INPUT_PATHS INPUT_FIX; export MAPSCRIPTS_SCAN=\"$1/mapscripts-scan\"";
        for (const std::string& input : c.inputs) {
            script += "; export " + input;
        }
        script += "; exec bash \"$2\"";
        const RunResult result = runShell(mod.root.path(), script, {binFolder(bin), kSourceDir + "/scripts/action.sh"});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(mod.read(mod.bugged), c.repaired ? repairedImage() : before);
        EXPECT_EQ(mod.read(mod.clean), cleanBefore);
        EXPECT_EQ(mod.read(mod.packed), packedBefore);
        EXPECT_EQ(mod.read("data/maps/.backup/arcaves.map"), before) << "the hidden folder was entered";
    }
}

// git as a fresh machine has it: no user's or system's configuration, and
// an author for the commits.
const std::string kGitAlone =
    "export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=modder "
    "GIT_AUTHOR_EMAIL=modder@example.invalid GIT_COMMITTER_NAME=modder GIT_COMMITTER_EMAIL=modder@example.invalid; ";

// Makes `folder` a git repository with everything in it committed.
void commitAll(const std::string& folder, const char* message) {
    const RunResult result =
        runShell(folder, kGitAlone + "git init -q . && git add -A && git commit -qm \"$1\"", {message});
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
}

// git alone, the scan first on PATH, and pre-commit's cache in `home`.
std::string isolatedEnvironment(const std::string& bin, const std::string& home) {
    return kGitAlone + "export PATH='" + bin + "':\"$PATH\" HOME='" + home + "' PRE_COMMIT_HOME='" + home +
           "/pre-commit'; ";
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
        dir.write(".pre-commit-hooks.yaml", mapbuild::readFile((kSourceDir + "/.pre-commit-hooks.yaml").c_str()));
        commitAll(dir.path(), "hooks");
        commit = runShell(dir.path(), kGitAlone + "git rev-parse HEAD | tr -d '\\n'", {}).out;
    }
};

struct HookCase {
    const char* name;
    std::string staged;
    int exitStatus;
    std::vector<std::string> wanted;
};

TEST(PreCommitHook, TryRepoJudgesTheStagedMaps) {
    if (const std::string why = whyNoPreCommit(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const HookRepository hooks;
    const HookCase cases[] = {
        {"a bugged map", "data/maps/arcaves.map", 1,
         {"Failed", "- hook id: mapscripts", "- exit code: 1", "data/maps/arcaves.map is bugged\n"}},
        {"a clean map", "data/maps/artemple.map", 0, {"Passed"}},
        {"a gzip map below", "data/maps/den/denbus1.map", 0, {"Passed"}},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModTree mod;
        const TempDir home;
        const Bytes before = mod.read(mod.bugged);
        const RunResult result =
            runShell(mod.root.path(),
                     isolatedEnvironment(binFolder(home), home.path()) +
                         "git init -q . && git add \"$1\" && pre-commit try-repo \"$2\" mapscripts",
                     {c.staged, hooks.dir.path()});
        for (const std::string& wanted : c.wanted) {
            EXPECT_NE(result.out.find(wanted), std::string::npos) << wanted << " is not in:\n" << result.out;
        }
        if (c.exitStatus == 0) {
            EXPECT_EQ(result.out.find("is bugged"), std::string::npos) << result.out;
        }
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        EXPECT_EQ(mod.read(mod.bugged), before) << "the hook checks only";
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
    EXPECT_EQ(result.err.find("artemple"), std::string::npos) << result.err;
    result = runShell(mod.root.path(), environment + "git rev-list --count HEAD", {});
    EXPECT_EQ(result.out, "1\n") << "the bugged map was committed";

    result = runShell(mod.root.path(), environment + "git reset -q && git add \"$1\" && git commit -qm clean && "
                                                     "git rev-list --count HEAD",
                      {mod.clean});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("Passed"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "2\n");
}

}  // namespace
