/*
 * Turns a command line into one run and an exit status. Parsing comes first, and help, version and
 * usage errors end there. A textconv run prints its one file; otherwise the names from the command
 * line and those from a list go to the scan together. Both kinds of run flush the output before
 * the status is returned or a stop ends the process.
 */
#include "scan/scan_main.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/say.h"
#include "scan/scan_options.h"
#include "scan/scan_run.h"
#include "scan/stop.h"
#include "scan/textconv.h"

namespace mapscripts::scan {

namespace {

[[nodiscard]] const Message& messageOf(UsageFault fault) {
    switch (fault) {
        case UsageFault::UnknownOption: return messages::ScanUnknownOption;
        case UsageFault::WrongValue: return messages::ScanWrongValue;
        case UsageFault::MissingValue: return messages::ScanMissingValue;
        case UsageFault::TwoModes: return messages::ScanTwoModes;
        case UsageFault::TextconvNotOneFile: return messages::ScanTextconvNotOneFile;
        // NoPath leaves the switch for the return below it; with no default, a compiler can warn
        // of a fault that has no message.
        case UsageFault::NoPath: break;
    }
    return messages::ScanNoPath;
}

// The whole of a --files-from list: a file, a pipe, or standard input for
// "-". Nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> readList(const char* name) {
    const bool standardInput = std::string_view(name) == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(name, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string list;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        list.append(buffer, got);
    }
    // The error flag is read before the close, after which the stream may not be touched. A list
    // cut short by a read error is refused whole rather than scanned in part.
    const bool failed = std::ferror(file) != 0;
    if (!standardInput) {
        std::fclose(file);
    }
    return failed ? std::nullopt : std::optional(std::move(list));
}

}  // namespace

int runMain(int argc, const char* const* argv) {
    CommandLine line = parseCommandLine(argc, argv);
    const char* const program = programName(argc, argv, "mapscripts-scan");
    switch (line.parsed) {
        case Parsed::Help: return static_cast<int>(say(messages::ScanUsage, program));
        case Parsed::Version: return static_cast<int>(say(messages::ScanVersion, MAPSCRIPTS_VERSION));
        case Parsed::UsageError:
            // Standard output holds the scan's lines alone, JSON ones too.
            sayError(messageOf(line.fault), line.wrong.c_str());
            return static_cast<int>(sayError(messages::ScanUsageError, program));
        case Parsed::Run: break;
    }
    if (line.options.textconv) {
        // The parser refuses --textconv with anything but one PATH, so front() has an element
        // here.
        const ExitStatus status = printTextconv(line.options.paths.front());
        console::flush();
        return static_cast<int>(status);
    }
    // The listed PATHs count as named on the command line, after those
    // that are.
    std::vector<std::string> listed;
    if (line.options.filesFrom != nullptr) {
        const std::optional<std::string> list = readList(line.options.filesFrom);
        if (!list) {
            return static_cast<int>(say(messages::CannotOpen, line.options.filesFrom));
        }
        // The options keep bare pointers into these strings: listed stands outside this block to
        // live through runScan, and is complete before the first c_str() is taken, since adding to
        // it later could move the strings.
        listed = pathsInList(*list, line.options.nulSeparated);
        for (const std::string& path : listed) {
            line.options.paths.push_back(path.c_str());
        }
    }
    const RunEnd end = runScan(line.options, console::inputIsInteractive(), std::thread::hardware_concurrency());
    console::flush();
    if (end.stop != 0) {
        endByStop(end.stop);
    }
    return static_cast<int>(end.status);
}

}  // namespace mapscripts::scan
