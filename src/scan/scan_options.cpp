/*
 * Reads the arguments in one pass into options or a fault, and later settles what they left open.
 * PATHs and option values stay pointers into argv, which must outlive them. A fault does not end
 * the pass: it is kept while the remaining arguments are read, and the checks that need the whole
 * line run after the loop. Names from a list are split apart from this, as owned strings, and the
 * mode and worker count are resolved once the number of targets is known.
 */
#include "scan/scan_options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace mapscripts::scan {

namespace {

[[nodiscard]] std::optional<Format> formatNamed(std::string_view name) {
    if (name == "text") return Format::Text;
    if (name == "json") return Format::Json;
    if (name == "github") return Format::Github;
    return std::nullopt;
}

// The whole text must be a number from 1 to kMostJobs. For "4x" from_chars stops at the x, which
// leaves end short of the text's end; a number too large for unsigned comes back as an error. 0 is
// refused because Options uses it for one job per core.
[[nodiscard]] std::optional<unsigned> jobsIn(std::string_view text) {
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc{} || end != text.data() + text.size() || jobs == 0 || jobs > kMostJobs) {
        return std::nullopt;
    }
    return jobs;
}

// An option that takes a value: "--name value" or "--name=value". Nothing
// when `argument` is not that option; the value is null when it is missing.
struct ValuedOption {
    bool matched = false;
    const char* value = nullptr;
};

// A value that stands apart moves `at` onto it, so that the caller's loop steps past it; without a
// match `at` stays put, and the options can be tried in turn. The next argument is taken whatever
// it looks like: "--jobs --fix" gives the value "--fix". "--jobs=" gives an empty value, not a
// null one.
[[nodiscard]] ValuedOption matchValued(std::string_view name, int& at, int argc, const char* const* argv) {
    const std::string_view argument = argv[at];
    if (argument == name) {
        return {true, at + 1 < argc ? argv[++at] : nullptr};
    }
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name && argument[name.size()] == '=') {
        return {true, argv[at] + name.size() + 1};
    }
    return {};
}

// --help and --version, which no other argument changes.
[[nodiscard]] CommandLine lineOnly(Parsed parsed) {
    // A fresh line drops the options and faults met so far, so that "--bogus --help" still shows
    // the help.
    CommandLine line;
    line.parsed = parsed;
    return line;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    Options& options = line.options;
    bool optionsEnded = false;
    // The first fault is the one said.
    const auto refuse = [&](UsageFault fault, std::string wrong) {
        if (line.parsed != Parsed::UsageError) {
            line.parsed = Parsed::UsageError;
            line.fault = fault;
            line.wrong = std::move(wrong);
        }
    };
    const auto setMode = [&](Mode mode, std::string_view argument) {
        // The same mode given twice is no fault; "--check --fix" is one, and names "--fix".
        if (options.mode && *options.mode != mode) {
            refuse(UsageFault::TwoModes, std::string(argument));
        }
        options.mode = mode;
    };
    // The argument as given, its value beside it when the two came apart.
    const auto given = [&](int first, int last) {
        std::string text = argv[first];
        if (last != first) {
            text.append(" ").append(argv[last]);
        }
        return text;
    };
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        // "-" alone is a name like any other.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.paths.push_back(argv[at]);
            continue;
        }
        // matchValued may move `at` onto a value; first still marks the option itself, for the
        // text of a fault.
        const int first = at;
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            return lineOnly(Parsed::Help);
        } else if (argument == "--version" || argument == "-V") {
            return lineOnly(Parsed::Version);
        } else if (argument == "--check") {
            setMode(Mode::Check, argument);
        } else if (argument == "--fix") {
            setMode(Mode::Fix, argument);
        } else if (argument == "--ask") {
            setMode(Mode::Ask, argument);
        } else if (argument == "--all") {
            options.listing = Listing::Every;
        } else if (argument == "--quiet" || argument == "-q") {
            options.listing = Listing::NeedingAttention;
        } else if (argument == "--textconv") {
            options.textconv = true;
        } else if (argument == "-0" || argument == "--null") {
            options.nulSeparated = true;
        } else if (const ValuedOption format = matchValued("--format", at, argc, argv); format.matched) {
            const std::optional<Format> named = format.value ? formatNamed(format.value) : std::nullopt;
            if (!format.value) {
                refuse(UsageFault::MissingValue, std::string(argument));
            } else if (!named) {
                refuse(UsageFault::WrongValue, given(first, at));
            } else {
                options.format = *named;
            }
        } else if (const ValuedOption jobs = matchValued("--jobs", at, argc, argv); jobs.matched) {
            const std::optional<unsigned> count = jobs.value ? jobsIn(jobs.value) : std::nullopt;
            if (!jobs.value) {
                refuse(UsageFault::MissingValue, std::string(argument));
            } else if (!count) {
                refuse(UsageFault::WrongValue, given(first, at));
            } else {
                options.jobs = *count;
            }
        } else if (const ValuedOption exclude = matchValued("--exclude", at, argc, argv); exclude.matched) {
            // An empty value is told apart from a missing one: "--exclude=" is a wrong value,
            // while "--exclude" as the last argument lacks one.
            if (!exclude.value || *exclude.value == '\0') {
                refuse(exclude.value ? UsageFault::WrongValue : UsageFault::MissingValue, given(first, at));
            } else {
                options.excludes.push_back(exclude.value);
            }
        } else if (const ValuedOption list = matchValued("--files-from", at, argc, argv); list.matched) {
            if (!list.value || *list.value == '\0') {
                refuse(list.value ? UsageFault::WrongValue : UsageFault::MissingValue, given(first, at));
            } else {
                options.filesFrom = list.value;
            }
        } else {
            refuse(UsageFault::UnknownOption, std::string(argument));
        }
    }
    // A list may be empty: a commit that stages no map has none to judge.
    if (options.paths.empty() && options.filesFrom == nullptr) {
        refuse(UsageFault::NoPath, "");
    }
    // With neither a PATH nor a list, the fault above stands, as refuse keeps the first. This one
    // is for two or more PATHs, or for a list, whose names are not read yet.
    if (options.textconv && (options.paths.size() != 1 || options.filesFrom != nullptr)) {
        refuse(UsageFault::TextconvNotOneFile, "");
    }
    return line;
}

Settings resolveSettings(const Options& options, std::size_t targetCount, bool inputIsInteractive, unsigned cores) {
    const bool mayAsk = options.format == Format::Text && inputIsInteractive;
    // The clamp below needs an upper bound of at least 1, which max gives when cores is 0. With 8
    // cores and no --jobs, 3 targets give 3 workers, 100 give 8, and none gives 1.
    const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, cores);
    return {options.mode.value_or(mayAsk ? Mode::Ask : Mode::Check), options.format, options.listing,
            static_cast<unsigned>(std::clamp<std::size_t>(targetCount, 1, jobs))};
}

std::vector<std::string> pathsInList(std::string_view list, bool nulSeparated) {
    std::vector<std::string> paths;
    const char end = nulSeparated ? '\0' : '\n';
    // Each round cuts one name off the front. "a.map\r\n\r\nb.map" falls into "a.map\r", "\r" and
    // "b.map": the first loses its '\r', the second becomes empty and is skipped, and the last,
    // with no line end after it, runs to the end of the list.
    while (!list.empty()) {
        const std::size_t found = list.find(end);
        std::string_view path = list.substr(0, found);
        list.remove_prefix(found == std::string_view::npos ? list.size() : found + 1);
        // In a NUL-ended list a final '\r' is part of the name and stays.
        if (!nulSeparated && !path.empty() && path.back() == '\r') {
            path.remove_suffix(1);
        }
        if (!path.empty()) {
            paths.emplace_back(path);
        }
    }
    return paths;
}

}  // namespace mapscripts::scan
