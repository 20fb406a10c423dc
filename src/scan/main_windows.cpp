// The Windows entry, which Explorer starts with the maps and folders
// dropped on it: the command line arrives as UTF-16 and travels on as
// UTF-8; alone on its console, the scan waits for a key at the end.

#include "console/console.h"
#include "scan/scan_main.h"

int wmain(int argc, wchar_t** wideArgv) {
    return mapscripts::console::runProgram(argc, wideArgv, mapscripts::scan::runMain);
}
