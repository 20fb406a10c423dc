#pragma once

// The scan's command line:
//   mapscripts-scan [--check | --fix | --ask] [--all] [--format text|json|github] [--jobs N] PATH...

#include <optional>
#include <vector>

namespace mapscripts::scan {

enum class Mode {
    // Judges only.
    Check,
    // Repairs every bugged map without asking.
    Fix,
    // Asks before each repair, as `mapscripts` asks.
    Ask,
};

enum class Format { Text, Json, Github };

struct Options {
    // Nothing when no mode was given: the scan asks when standard input is
    // a terminal or a console, and checks otherwise.
    std::optional<Mode> mode;
    // Clean maps are listed too.
    bool all = false;
    Format format = Format::Text;
    // Maps judged at once; 0 for one per core.
    unsigned jobs = 0;
    std::vector<const char*> paths;
};

enum class Parsed {
    Run,
    // --help: the usage text, and nothing else.
    Help,
    // An unknown option, a missing or bad value, two modes, or no PATH.
    UsageError,
};

struct CommandLine {
    Parsed parsed;
    Options options;
};

// Options may come in any order among the PATHs, a value after its option
// or after '='; "--" makes every later argument a PATH.
[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

// The most maps that --jobs may ask for at once.
inline constexpr unsigned kMostJobs = 1024;

}  // namespace mapscripts::scan
