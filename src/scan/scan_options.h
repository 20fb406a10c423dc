#pragma once

// The scan's command line:
//   mapscripts-scan [--check | --fix | --ask] [--all] [--format text|json|github] [--jobs N] PATH...

#include <cstddef>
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

// What a run does, resolved once from the options: the mode it takes when
// none was given, and the workers it starts.
struct Settings {
    Mode mode;
    Format format;
    bool all;
    // At least 1, and no more than there are targets.
    unsigned jobs;
};

// JSON Lines and workflow commands are read by programs, which a prompt
// among them would break: without a mode, only the text format asks, and
// only when `inputIsInteractive`. Without --jobs, one job per core of the
// `cores` (0 when unknown).
[[nodiscard]] Settings resolveSettings(const Options& options, std::size_t targetCount, bool inputIsInteractive,
                                       unsigned cores);

// The most maps that --jobs may ask for at once.
inline constexpr unsigned kMostJobs = 1024;

}  // namespace mapscripts::scan
