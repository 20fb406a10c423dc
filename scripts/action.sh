#!/usr/bin/env bash
# The GitHub Action's steps (action.yml): builds mapscripts-scan with the
# project's own scripts and scans a mod's maps with it, printing GitHub's
# workflow commands, so that each bugged or damaged map is marked on the
# push or pull request and a map that is no map is warned of.
#
# It reads a composite action's inputs as action.yml hands them on:
#   INPUT_PATHS      the maps and folders to scan, one a line, relative to
#                    the folder it runs in (the workspace); data/maps when
#                    empty or unset
#   INPUT_FIX        true repairs every bugged map, false (or empty) checks
#   MAPSCRIPTS_SCAN  a mapscripts-scan already built, which is run instead
#                    of building one
# It exits with mapscripts-scan's status (see the README): 0 when every map
# is clean or repaired, 1 when one is left bugged, and higher for maps that
# cannot be read or written; 2 for an input it does not understand.
set -uo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

# A workflow command's message ends at a line end: GitHub's own escapes.
escape_message() {
    local text=${1//%/%25}
    text=${text//$'\r'/%0D}
    printf '%s' "${text//$'\n'/%0A}"
}

fix=${INPUT_FIX:-false}
case ${fix,,} in
    true) mode=--fix ;;
    false) mode=--check ;;
    *)
        echo "::error::The input fix is '$(escape_message "$fix")'; it must be true or false."
        exit 2
        ;;
esac

# One path a line, so that a path may hold spaces; blank lines are skipped.
paths=()
while IFS= read -r line; do
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    [ -z "$line" ] || paths+=("$line")
done <<<"${INPUT_PATHS:-data/maps}"
[ ${#paths[@]} -gt 0 ] || paths=(data/maps)

scan=${MAPSCRIPTS_SCAN:-}
if [ -z "$scan" ]; then
    echo "::group::Building mapscripts-scan"
    # The release build makes the programs alone, on libdeflate.
    (cd "$project" && . scripts/ensure-tools.sh &&
        ensure_packages "command -v cmake && command -v make && command -v g++" cmake make g++ &&
        ensure_packages "have_header libdeflate.h" libdeflate-dev &&
        build_preset release --target mapscripts-scan)
    built=$?
    echo "::endgroup::"
    if [ "$built" != 0 ]; then
        echo "::error::mapscripts-scan could not be built; the log above says why."
        exit "$built"
    fi
    scan=$project/out/release/mapscripts-scan
fi

exec "$scan" "$mode" --format=github -- "${paths[@]}"
