#pragma once

// The scan's command line:
//   mapscripts-scan [--check | --fix | --ask] [--all | --quiet] [--format text|json|github] [--jobs N]
//                   [--exclude PATTERN]... [--files-from FILE [-0]] PATH...
//   mapscripts-scan --textconv FILE

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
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

// Which maps a run lists before its summary.
enum class Listing {
    // Those a person must act on: bugged, damaged, unreadable, no map.
    NeedingAttention,
    // Those too that were repaired or whose repair was declined.
    NotClean,
    Every,
};

struct Options {
    // Nothing when no mode was given: the scan asks when standard input is
    // a terminal or a console, and checks otherwise.
    std::optional<Mode> mode;
    // --all and --quiet; the last given decides.
    Listing listing = Listing::NotClean;
    Format format = Format::Text;
    // Maps judged at once; 0 for one per core.
    unsigned jobs = 0;
    std::vector<const char*> paths;
    // Globs that leave a file or folder out of the walk (folder_walk.h).
    std::vector<const char*> excludes;
    // A file holding more PATHs, "-" for standard input; null for none.
    const char* filesFrom = nullptr;
    // Its PATHs end at NUL bytes rather than at line ends.
    bool nulSeparated = false;
    // The one PATH is printed for git's textconv (textconv.h), not judged.
    bool textconv = false;
};

enum class Parsed {
    Run,
    // --help: the usage text, and nothing else.
    Help,
    // --version: the program's name and version.
    Version,
    // An unknown option, a missing or bad value, two modes, or no PATH.
    UsageError,
};

// What is wrong with a command line, said on the line before the usage.
enum class UsageFault { UnknownOption, WrongValue, MissingValue, TwoModes, NoPath, TextconvNotOneFile };

struct CommandLine {
    Parsed parsed = Parsed::Run;
    Options options;
    // For a usage error: the first fault, and the argument it is about, as
    // given ("--jobs=4x", or "--jobs 4x" for a value that came apart).
    UsageFault fault = UsageFault::NoPath;
    std::string wrong;
};

// Options may come in any order among the PATHs, a value after its option
// or after '='; "--" makes every later argument a PATH.
[[nodiscard]] CommandLine parseCommandLine(int argc, const char* const* argv);

// What a run does, resolved once from the options: the mode it takes when
// none was given, and the workers it starts.
struct Settings {
    Mode mode;
    Format format;
    Listing listing;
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

// The PATHs of a --files-from list: one a line (a line end of "\r\n"
// as well), or each ended by a NUL byte; empty ones are skipped.
[[nodiscard]] std::vector<std::string> pathsInList(std::string_view list, bool nulSeparated);

}  // namespace mapscripts::scan
