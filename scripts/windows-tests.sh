#!/usr/bin/env bash
# Cross-builds mapscripts.exe and mapscripts-scan.exe with mingw-w64, checks
# that they import no DLL beyond Windows' own and carry their version
# resources, and runs the end-to-end suite against them under wine: the
# same test programs and cases as for the Linux build, with the .exes as
# the tools, and the drops on mapscripts-scan.exe that Explorer makes. Cases
# that need what wine cannot give a Windows program skip with their reason.
# Then a Windows test program of the project's own interrupts the .exe from
# its console while it writes a map. Exits 77, the mark of a stage that
# could not run, where wine cannot run at all.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools || exit 1
ensure_mingw && ensure_libdeflate_source || exit 1

build_preset windows --target mapscripts mapscripts-scan ctrl_c_hold long_path_table explorer_drop hold_open || exit 1
build_preset plain || exit 1
exe=$PWD/out/windows/mapscripts.exe

scan=$PWD/out/windows/mapscripts-scan.exe
check_windows_program "$exe" && check_windows_program "$scan" || exit 1

ensure_packages "command -v wine" wine wine64 || { echo "SKIP: wine is not installed"; exit "$SKIPPED"; }

# One prefix, one home and one wineserver for the whole stage: a run then
# costs a tenth of a second instead of one and a half.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$HOME"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
# The server is started first and stays up two minutes past its last
# client: a server started by the first wine run would leave after three
# seconds, and runs that meet it leaving lose their connection.
mkdir -p "$WINEPREFIX"
wineserver -p 120
if ! wine cmd /c exit 0 >"$work/boot.log" 2>&1; then
    echo "SKIP: wine cannot run here:"
    tail -n 5 "$work/boot.log"
    exit "$SKIPPED"
fi

status=0
MAPSCRIPTS_TOOL=$exe MAPSCRIPTS_SCAN=$scan MAPSCRIPTS_EXPLORER_DROP=$PWD/out/windows/explorer_drop.exe \
    MAPSCRIPTS_HOLD_OPEN=$PWD/out/windows/hold_open.exe \
    MAPSCRIPTS_TOOL_WRAPPER=$(command -v wine) MAPSCRIPTS_TOOL_PLATFORM=windows \
    ctest_showing_skips plain -L windows || status=1

# Ctrl-C while the .exe writes a 64 MB map, twenty times, each run judged
# by the map's bytes: a run takes about two seconds under wine, and a build
# without the hold loses the map in most of them.
hold=$work/hold
mkdir -p "$hold"
echo "== Ctrl-C while writing"
out/plain/mapgen growing "$hold/bugged.map" "$hold/repaired.image" 64000000 || status=1
hold_through_ctrl_c() {
    echo "  $(basename "$1") $2"
    rm -f "$hold/repaired.map"
    wine out/windows/ctrl_c_hold.exe "$1" "$hold/bugged.map" "$hold/work.map" "$hold/repaired.map" 20 "$2" || return 1
    if [ -e "$hold/repaired.map" ] && ! gunzip -c "$hold/repaired.map" | cmp -s - "$hold/repaired.image"; then
        echo "the repair that nobody interrupted is not the repaired map"
        return 1
    fi
}
hold_through_ctrl_c "$exe" f || status=1
# The scan's console handler, the same way, while one of its workers writes.
hold_through_ctrl_c "$scan" --fix || status=1
# The path the file layer opens for each kind of typed path, as wine's
# GetFullPathNameW reads it: wine opens long paths in any form, so only the
# table shows what Windows would be given.
echo "== long paths"
wine out/windows/long_path_table.exe || status=1

# A double-click: Explorer gives the program a console of its own, as wine
# does to a program started on a terminal. Each program alone on its
# console waits for a key after its usage; started by cmd, on cmd's
# console, it does not.
echo "== a double-click"
if ! command -v script >/dev/null; then
    echo "SKIP: no script(1) to give wine a terminal"
else
    for program in "$exe" "$scan"; do
        name=$(basename "$program")
        keys=$work/keys-$name
        mkfifo "$keys"
        script -qec "wine '$program'" /dev/null <"$keys" >"$work/alone.out" 2>&1 &
        alone=$!
        exec {keyboard}>"$keys"
        for _ in $(seq 100); do
            grep -q "Press any key to close this window." "$work/alone.out" && break
            sleep 0.1
        done
        sleep 1
        if ! grep -q "Press any key to close this window." "$work/alone.out" || ! kill -0 "$alone" 2>/dev/null; then
            echo "alone on its console, $name did not wait for a key:"
            cat "$work/alone.out"
            status=1
        fi
        printf x >&"$keyboard"
        exec {keyboard}>&-
        # Its status is the usage's: 0 for mapscripts, 2 for the scan.
        wait "$alone"
        ended=$?
        [ "$ended" = 0 ] || [ "$ended" = 2 ] || { echo "after the key, $name did not end well ($ended)"; status=1; }
        timeout 30 script -qec "wine cmd /c '$program'" /dev/null </dev/null >"$work/shared.out" 2>&1
        if grep -q "Press any key" "$work/shared.out" || ! grep -q "Usage" "$work/shared.out"; then
            echo "on cmd's console, $name waited or said something else:"
            cat "$work/shared.out"
            status=1
        fi
        echo "  $name alone: waits for a key; on cmd's console: returns at once"
    done
fi
exit "$status"
