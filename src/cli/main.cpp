/*
 * Passes the arguments on unchanged and returns the run's status as exit code.
 */
#include "cli/command_line.h"

int main(int argc, char** argv) {
    return static_cast<int>(mapscripts::runCommandLine(argc, argv));
}
