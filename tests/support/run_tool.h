#pragma once

// Runs the built mapscripts executable as a separate process, the way a
// console or a batch script does, and captures what it prints.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "map_builder.h"

namespace testing_support {

struct RunOptions {
    // Standard input's content; by default the tool reads an empty file.
    std::string input;
    // Standard input is closed outright instead.
    bool closeInput = false;
    // Standard input is a pipe that the test writes to while the tool runs
    // (RunningTool::send) instead.
    bool inputPipe = false;
    // The argument vector is exactly `args`, element 0 included, instead of
    // the executable's path followed by `args`.
    bool rawArgv = false;
    // RLIMIT_FSIZE in bytes, SIGXFSZ left at its default; 0 for none.
    long long fileSizeLimit = 0;
    // The limit is the soft one alone, the hard one unlimited, as
    // `ulimit -S -f` sets it.
    bool softFileSizeLimitOnly = false;
    // RLIMIT_AS in bytes; 0 for none.
    long long addressSpaceLimit = 0;
    // Extra environment entries, NAME=value.
    std::vector<std::string> environment;
    // The folder the tool starts in; the test's own when empty.
    std::string workingDirectory;
    // The tool starts in a process group of its own, whose parent (the
    // test) is outside it: the kernel drops the job-control stops SIGTSTP,
    // SIGTTIN and SIGTTOU for a group that no parent outside watches, as
    // the test's own group may be under a runner.
    bool ownProcessGroup = false;
    // Run as the unprivileged user nobody when the tests run as root, so
    // that file permissions hold.
    bool unprivileged = false;
    // The program to run instead of the tool, through the same wrapper:
    // wine's cmd for a batch file, a shell for several runs of the tool.
    std::string program;
};

// A fresh folder that every user may enter, removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `bytes` to the named file and returns its path.
    std::string write(const std::string& name, const mapbuild::Bytes& bytes) const;

private:
    std::string path_;
};

struct RunResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    std::string out;
    std::string err;
    double seconds = 0;   // from start to end
};

// The tool started as a separate process, for a test that acts while it
// runs. A tool still running when this is destroyed is killed.
class RunningTool {
public:
    RunningTool(const std::vector<std::string>& args, const RunOptions& options);
    ~RunningTool();
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    // Waits until standard output holds `text`; false after `seconds`.
    bool waitForOutput(const std::string& text, double seconds);
    // Writes to the input pipe (RunOptions::inputPipe).
    void send(const std::string& input);
    void signal(int number);
    // Whether the tool is still running; one that has ended but was not yet
    // waited for, which a signal would still reach, has ended.
    [[nodiscard]] bool running();
    // Waits until the tool has stopped itself (a fault that pauses it);
    // false when it ended instead, or was still running after `seconds`.
    bool waitUntilStopped(double seconds);
    // The tool's process, or its wrapper's, which is the same process.
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Closes the input pipe and waits for the end; a tool still running
    // after `seconds` is killed and reported as ended by SIGKILL.
    RunResult finish(double seconds = 120);

private:
    TempDir capture_;
    pid_t pid_ = -1;
    int inputFd_ = -1;
    double startedAt_ = 0;
    // Set once waiting has seen the tool end.
    bool ended_ = false;
    int status_ = 0;
    // The scan was asked for JSON Lines, and no prompt among them.
    bool printsJsonLines_ = false;
};

// What the JSON Schema of the scan's lines (doc/mapscripts-scan.schema.json)
// says of `lines`: nothing when every line meets it, the faults otherwise;
// nullopt when it cannot be checked here (no python3-jsonschema). Every run
// of the scan that prints JSON Lines is checked so when it ends.
[[nodiscard]] std::optional<std::string> schemaFaults(const std::string& lines);

RunResult runTool(const std::vector<std::string>& args, const RunOptions& options = {});

// The executable under test, from the build.
const char* toolPath();
// The scan under test, from the build (RunOptions::program); MAPSCRIPTS_SCAN,
// when set, is another build of it, such as the Windows one run through wine.
const char* scanPath();

// Why the tool cannot be run under an address-space limit here, or empty
// when it can: AddressSanitizer's and valgrind's own memory rule one out,
// and wine gives a Windows program none.
std::string whyNoAddressSpaceLimit();

// Why no library, such as the fault library, can be preloaded into the
// tool here, or empty when one can: wine preloads nothing into a Windows
// program.
std::string whyNoPreload();

// Why no allocator can be preloaded into the tool here, or empty when one
// can: AddressSanitizer and valgrind bring their own, and wine preloads
// nothing into a Windows program.
std::string whyNoAllocatorPreload();

// True when the tool under test is the Windows build run through wine
// (MAPSCRIPTS_TOOL_PLATFORM=windows). Its output is read with \r\n as \n;
// tests that need what wine cannot give a Windows program (resource limits,
// another user, a preloaded library, POSIX signals) skip.
bool runsWindowsBuild();

// A path of the Linux file system as a Windows program under wine names
// it: on drive Z:, with backslashes.
std::string windowsPath(const std::string& path);

// True when the tool runs under a wrapper such as valgrind, which makes it
// too slow for tests that depend on its timing.
bool runsUnderWrapper();

}  // namespace testing_support
