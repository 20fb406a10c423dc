// The Windows entry: the command line arrives as UTF-16, so that a map
// named in any script opens; the tool carries it on as UTF-8.

#include <cstdlib>

#include "cli/command_line.h"
#include "console/console.h"

int wmain(int argc, wchar_t** wideArgv) {
    char** argv = mapscripts::console::utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(mapscripts::ExitStatus::OutOfMemory);
    }
    const int status = static_cast<int>(mapscripts::runCommandLine(argc, argv));
    std::free(argv);
    mapscripts::console::waitForAKeyInAWindowOfItsOwn(mapscripts::messages::CloseWindowPrompt.text);
    return status;
}
