#!/usr/bin/env bash
# Runs the whole end-to-end suite with the tool under valgrind's memcheck,
# full leak checking included, and the unit tests under memcheck too. Any
# memcheck error or leak makes a run exit with 99 and so fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v valgrind" valgrind
dir=out/plain
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(jobs_for_build)" >/dev/null

memcheck="$(command -v valgrind) --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all"
memcheck="$memcheck --errors-for-leak-kinds=all --suppressions=$PWD/scripts/valgrind.supp"
$memcheck "$dir/tests/map_tests" >/dev/null
echo "map_tests: no memcheck errors"
MAPSCRIPTS_TOOL_WRAPPER="$memcheck" ctest_showing_skips "$dir" -j "$(jobs_for_build)" -R "CommandLine|Messages|FixMode|InteractiveMode|WriteFailures|Names|ChangedWhileAsking" --output-on-failure
