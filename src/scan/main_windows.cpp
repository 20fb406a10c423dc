// The Windows entry, which Explorer starts with the maps and folders
// dropped on it: the command line arrives as UTF-16 and travels on as
// UTF-8; alone on its console, the scan waits for a key at the end.

#include <cstdlib>

#include "console/console.h"
#include "judge/messages.h"
#include "scan/scan_main.h"

int wmain(int argc, wchar_t** wideArgv) {
    char** argv = mapscripts::console::utf8Arguments(argc, wideArgv);
    if (argv == nullptr) {
        return static_cast<int>(mapscripts::ExitStatus::OutOfMemory);
    }
    const int status = mapscripts::scan::runMain(argc, argv);
    std::free(argv);
    mapscripts::console::waitForAKeyInAWindowOfItsOwn(mapscripts::messages::CloseWindowPrompt.text);
    return status;
}
