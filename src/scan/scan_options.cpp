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

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line{Parsed::Run, {}};
    Options& options = line.options;
    bool optionsEnded = false;
    const auto setMode = [&](Mode mode) {
        if (options.mode && *options.mode != mode) {
            line.parsed = Parsed::UsageError;
        }
        options.mode = mode;
    };
    for (int at = 1; at < argc; ++at) {
        const std::string_view argument = argv[at];
        // "-" alone is a name like any other.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            options.paths.push_back(argv[at]);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            return {Parsed::Help, {}};
        } else if (argument == "--check") {
            setMode(Mode::Check);
        } else if (argument == "--fix") {
            setMode(Mode::Fix);
        } else if (argument == "--ask") {
            setMode(Mode::Ask);
        } else if (argument == "--all") {
            options.all = true;
        } else if (const ValuedOption format = matchValued("--format", at, argc, argv); format.matched) {
            const std::optional<Format> named = format.value ? formatNamed(format.value) : std::nullopt;
            if (!named) {
                line.parsed = Parsed::UsageError;
            } else {
                options.format = *named;
            }
        } else if (const ValuedOption jobs = matchValued("--jobs", at, argc, argv); jobs.matched) {
            const std::optional<unsigned> count = jobs.value ? jobsIn(jobs.value) : std::nullopt;
            if (!count) {
                line.parsed = Parsed::UsageError;
            } else {
                options.jobs = *count;
            }
        } else {
            line.parsed = Parsed::UsageError;
        }
    }
    if (options.paths.empty()) {
        line.parsed = Parsed::UsageError;
    }
    return line;
}

Settings resolveSettings(const Options& options, std::size_t targetCount, bool inputIsInteractive, unsigned cores) {
    const bool mayAsk = options.format == Format::Text && inputIsInteractive;
    const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, cores);
    return {options.mode.value_or(mayAsk ? Mode::Ask : Mode::Check), options.format, options.all,
            static_cast<unsigned>(std::clamp<std::size_t>(targetCount, 1, jobs))};
}

}  // namespace mapscripts::scan
