#pragma once

// Runs the built mapscripts executable as a separate process, the way a
// console or a batch script does, and captures what it prints.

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
    // The argument vector is exactly `args`, element 0 included, instead of
    // the executable's path followed by `args`.
    bool rawArgv = false;
    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored so that the write fails
    // instead of killing the process; 0 for none.
    long long fileSizeLimit = 0;
    // RLIMIT_AS in bytes; 0 for none.
    long long addressSpaceLimit = 0;
    // Extra environment entries, NAME=value.
    std::vector<std::string> environment;
    // The folder the tool starts in; the test's own when empty.
    std::string workingDirectory;
    // Run as the unprivileged user nobody when the tests run as root, so
    // that file permissions hold.
    bool unprivileged = false;
};

struct RunResult {
    int exitStatus = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

RunResult runTool(const std::vector<std::string>& args, const RunOptions& options = {});

// The executable under test, from the build.
const char* toolPath();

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

// False when the tool runs under AddressSanitizer or a wrapper such as
// valgrind, whose own memory rules out an address-space limit.
bool addressSpaceLimitWorks();

}  // namespace testing_support
