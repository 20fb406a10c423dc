#!/usr/bin/env bash
# Cross-builds mapscripts.exe with mingw-w64, checks that it imports no DLL
# beyond Windows' own, and runs it under wine on a clean map, a bugged map
# in the c, i and f modes and at the prompt, comparing its output (with the
# console's \r removed), its exit statuses and the repaired file's bytes with
# the Linux build's. Prints SKIP where wine cannot run at all.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools || exit 1
ensure_packages "command -v x86_64-w64-mingw32-g++ && test -e /usr/x86_64-w64-mingw32/lib/libz.a" \
    g++-mingw-w64-x86-64 libz-mingw-w64-dev || exit 1
jobs=$(jobs_for_build)

toolchain=()
[ -e out/windows/CMakeCache.txt ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
cmake -S . -B out/windows "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null && cmake --build out/windows -j "$jobs" --target mapscripts >/dev/null || exit 1
cmake -S . -B out/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build out/plain -j "$jobs" --target mapscripts mapgen >/dev/null || exit 1
exe=$PWD/out/windows/mapscripts.exe
linux=$PWD/out/plain/mapscripts

imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
    echo "mapscripts.exe imports $imports; only KERNEL32.dll and msvcrt.dll are allowed"
    exit 1
fi
echo "imports: $imports"

ensure_packages "command -v wine" wine wine64 || { echo "SKIP: wine is not installed"; exit 0; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
maps=$work/maps
mkdir -p "$maps"
out/plain/mapgen samples "$maps"
cd "$maps"

# Runs the Linux or the Windows build with standard input from the file
# `input`, leaving the output in the file `output` with \r removed and the
# map's name replaced by MAP. Wine's own processes keep pipes open: its
# messages go to a file of their own.
run() {
    local build=$1 map=$2
    shift 2
    local status=0
    if [ "$build" = windows ]; then
        timeout 300 wine "$exe" "$@" "$map" <input >raw 2>>"$work/wine.log" || status=$?
    else
        "$linux" "$@" "$map" <input >raw || status=$?
    fi
    tr -d '\r' <raw | sed "s/$map/MAP/g" >output
    return $status
}
windows() { : >input; run windows "$@"; }

if ! windows clean.map c; then
    if ! wine --version >/dev/null 2>&1; then
        echo "SKIP: wine cannot run here"
        exit 0
    fi
fi

failures=0
expect() {
    local name=$1 wanted=$2 status=$3 got=$4 gotStatus=$5
    if [ "$got" = "$wanted" ] && [ "$gotStatus" = "$status" ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name: exit $gotStatus (wanted $status), output:"
        printf '%s\n' "$got"
        echo "wanted:"
        printf '%s\n' "$wanted"
        failures=$((failures + 1))
    fi
}

compare() {
    local name=$1 answer=$2
    shift 2
    local wanted status=0 gotStatus=0
    cp bugged.map linux.map
    cp bugged.map win.map
    printf "$answer" >input
    run linux linux.map "$@" || status=$?
    wanted=$(cat output)
    run windows win.map "$@" || gotStatus=$?
    expect "$name" "$wanted" "$status" "$(cat output)" "$gotStatus"
    if ! cmp -s linux.map win.map; then
        echo "FAILED: $name: the map files differ after the run"
        failures=$((failures + 1))
    fi
}

check() {
    local name=$1 wanted=$2 status=$3 gotStatus=0
    shift 3
    windows "$@" || gotStatus=$?
    expect "$name" "$wanted" "$status" "$(cat output)" "$gotStatus"
}
check "clean map, check" "MAP is not bugged" 0 clean.map c
check "clean map, interactive" "MAP is not bugged" 0 clean.map
compare "bugged map, check" "" c
compare "bugged map, info" "" i
compare "bugged map, fix" "" f
compare "bugged map, prompt answered y" "y\n" 
compare "bugged map, prompt answered n" "n\n"
compare "bugged map, prompt without an answer" ""

cp bugged.map fixed.map
windows fixed.map f
header=$(od -An -tx1 -N10 fixed.map | tr -d ' \n')
if [ "$header" = 1f8b0800000000000003 ]; then
    echo "ok: the repaired file begins with the map header, OS byte 03"
else
    echo "FAILED: the repaired file begins with $header"
    failures=$((failures + 1))
fi
check "repaired map, check again" "MAP is not bugged" 0 fixed.map c
check "missing map" "Can not open file: MAP" 2 missing.map c

echo "windows smoke test: $failures failures"
[ "$failures" = 0 ]
