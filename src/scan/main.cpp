/*
 * Hands the process arguments straight to runMain and returns its status as the exit code.
 */
#include "scan/scan_main.h"

int main(int argc, char** argv) { return mapscripts::scan::runMain(argc, argv); }
