// The Windows entry, which Explorer starts with the maps and folders
// dropped on it: the command line arrives as UTF-16 and travels on as
// UTF-8; alone on its console, the scan waits for a key at the end.

#include "console/console.h"
#include "console/say.h"
#include "scan/scan_main.h"

int wmain(int argc, wchar_t** wideArgv) {
    return mapscripts::console::runProgram(argc, wideArgv, [](int utf8Argc, const char* const* argv) {
        namespace console = mapscripts::console;
        // A double-click: a person who never typed a command line, to whom
        // the options say nothing; --help shows them.
        if (utf8Argc == 1 && console::aloneOnItsConsole()) {
            return static_cast<int>(
                mapscripts::say(mapscripts::messages::ScanDoubleClicked, console::besideThisProgram("README.txt").c_str()));
        }
        return mapscripts::scan::runMain(utf8Argc, argv);
    });
}
