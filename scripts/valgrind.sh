#!/usr/bin/env bash
# Runs the tool's main paths under valgrind's memcheck with full leak
# checking: every mode on clean and bugged maps, the prompt, and the
# failures of loading. Any memcheck error or leak fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
dir=out/plain
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(jobs_for_build)" --target mapscripts mapgen map_tests >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$dir/mapgen" samples "$work"
"$dir/mapgen" map "$work/typical-bugged.map" 300000 bugged
head -c 300 samples/clean.map > "$work/truncated.map"
printf 'not a map' > "$work/text.map"

memcheck() {
    valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
        --suppressions=scripts/valgrind.supp \
        --errors-for-leak-kinds=all "$@"
}

failures=0
run() {
    local input=$1
    shift
    local status=0
    printf '%s' "$input" | memcheck "$dir/mapscripts" "$@" >/dev/null || status=$?
    if [ "$status" = 99 ]; then
        echo "memcheck found errors: mapscripts $*"
        failures=$((failures + 1))
    else
        echo "clean (exit $status): mapscripts $*"
    fi
}

for mode in c i f; do
    cp "$work/bugged.map" "$work/copy.map"
    run "" "$mode" "$work/copy.map"
    run "" "$mode" "$work/clean.map"
done
cp "$work/bugged.map" "$work/copy.map"
run "maybe" "$work/copy.map"
cp "$work/bugged.map" "$work/copy.map"
run "n" "$work/copy.map"
run "" "$work/copy.map"
run "" f "$work/typical-bugged.map"
run "" c "$work/truncated.map"
run "" c "$work/text.map"
run "" c "$work/missing.map"
run ""
memcheck "$dir/tests/map_tests" >/dev/null || { echo "memcheck found errors in map_tests"; failures=$((failures + 1)); }
echo "memcheck: $failures failing runs"
[ "$failures" = 0 ]
