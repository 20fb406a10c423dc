// The Windows entry: the command line arrives as UTF-16, so that a map
// named in any script opens; the tool carries it on as UTF-8.

#include "cli/command_line.h"
#include "console/console.h"

int wmain(int argc, wchar_t** wideArgv) {
    return mapscripts::console::runProgram(argc, wideArgv, [](int utf8Argc, const char* const* argv) {
        return static_cast<int>(mapscripts::runCommandLine(utf8Argc, argv));
    });
}
