#!/usr/bin/env bash
# Runs the unit test programs under valgrind's memcheck, full leak checking
# included, and the tests labelled end-to-end with the tool under memcheck,
# apart from those that only mean something under wine. Any memcheck error
# or leak makes a run exit with 99 and so fails its test; the tests that
# time the tool or replace its allocator say why they skip.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v valgrind" valgrind
build_preset plain

memcheck="$(command -v valgrind) --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all"
memcheck="$memcheck --errors-for-leak-kinds=all --suppressions=$PWD/scripts/valgrind.supp"
# Each unit test program once, whole: the programs of the tests labelled
# unit, from ctest's own list.
ctest --preset plain -L unit --show-only=json-v1 |
    awk '/"command" :/ { getline; getline; sub(/^[[:space:]]*"/, ""); sub(/",?[[:space:]]*$/, ""); print }' |
    sort -u >out/plain/unit-programs
[ -s out/plain/unit-programs ] || { echo "ctest lists no test labelled unit"; exit 1; }
while read -r program; do
    $memcheck "$program" >/dev/null
    echo "$(basename "$program"): no memcheck errors"
done <out/plain/unit-programs
MAPSCRIPTS_TOOL_WRAPPER="$memcheck" ctest_showing_skips plain -L end-to-end -LE wine-only
