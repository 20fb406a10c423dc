/*
 * Turns the arguments into a mode and a path, then either prints the usage line or hands both to
 * runOnMap. A null path is the one sign that no argument was given.
 */
#include "cli/command_line.h"

#include "cli/run_on_map.h"

namespace mapscripts {

namespace {

RunMode modeOf(const char* argument) {
    switch (argument[0]) {
        case 'c': return RunMode::Check;
        case 'f': return RunMode::Fix;
        case 'i': return RunMode::Info;
        default: return RunMode::Interactive;
    }
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
    if (argc < 2) {
        return {RunMode::Interactive, nullptr};
    }
    // Arguments between the first and the last are ignored: `f a.map b.map` repairs b.map alone.
    return {argc == 2 ? RunMode::Interactive : modeOf(argv[1]), argv[argc - 1]};
}

ExitStatus runCommandLine(int argc, const char* const* argv) {
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.mapPath == nullptr) {
        return say(messages::Usage, programName(argc, argv, "mapscripts"));
    }
    return runOnMap(commandLine.mode, commandLine.mapPath);
}

}  // namespace mapscripts
