#pragma once

#include "console/say.h"

namespace mapscripts {

enum class RunMode {
    Interactive = 0,
    Check = 1,
    Fix = 2,
    Info = 3,
};

struct CommandLine {
    RunMode mode;
    // The last argument; null when there is none and the usage line is due.
    const char* mapPath;
};

// The first character of the first of two or more arguments picks the
// mode, case-sensitively; a single argument is always a path.
[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

// One whole run: the usage line, or load, recognise, judge and maybe repair
// the map named last on the command line.
[[nodiscard]] ExitStatus runCommandLine(int argc, const char* const* argv);

}  // namespace mapscripts
