#!/usr/bin/env bash
# The GitHub Action's steps (action.yml), for Linux runners: runs
# mapscripts-scan on a mod's maps, printing GitHub's workflow commands, so
# that each bugged or damaged map is marked on the push or pull request and
# a map that is no map is warned of; then writes the job summary and the
# step's outputs.
#
# At a release's tag it runs the release's portable tarball, checked against
# the checksum committed in this repository: no package is installed and
# nothing is compiled. Elsewhere, or when the download fails or does not
# match, it builds mapscripts-scan with the project's own scripts.
#
# It reads a composite action's inputs as action.yml hands them on:
#   INPUT_PATHS      the maps and folders to scan, one a line, relative to
#                    the folder it runs in (the workspace); data/maps when
#                    no line holds one
#   INPUT_FIX        true repairs every bugged map, false (or empty) checks
#   INPUT_EXCLUDE    globs for mapscripts-scan's --exclude, one a line
#   MAPSCRIPTS_ACTION_REF         github.action_ref: the tag or branch the
#                                 workflow took the action at
#   MAPSCRIPTS_ACTION_REPOSITORY  github.action_repository, owner/name
#   MAPSCRIPTS_DOWNLOAD_URL       where the releases' files lie, one folder
#                                 a tag; GitHub's releases of that
#                                 repository by default
#   MAPSCRIPTS_CONNECT_TIMEOUT    seconds the download may take to connect
#                                 (10) and in all (60), before the build
#   MAPSCRIPTS_DOWNLOAD_TIMEOUT   follows
#   MAPSCRIPTS_SCAN  a mapscripts-scan already built, which is run instead
# and GitHub's GITHUB_STEP_SUMMARY, GITHUB_OUTPUT and RUNNER_TEMP.
#
# It exits with mapscripts-scan's status (see the README): 0 when every map
# is clean or repaired, 1 when one is left bugged, and higher for maps that
# cannot be read or written; 2 for an input it does not understand. A scan
# that could not start, or ended before its summary line, fails the step
# with its status (126 for a program this runner cannot run), and at least 1.
set -uo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)

# A workflow command's message ends at a line end: GitHub's own escapes.
escape_message() {
    local text=${1//%/%25}
    text=${text//$'\r'/%0D}
    printf '%s' "${text//$'\n'/%0A}"
}

# What escape_message and the scan's properties escaped, as it was.
unescape() {
    local text=${1//%0D/$'\r'}
    text=${text//%0A/$'\n'}
    text=${text//%3A/:}
    text=${text//%2C/,}
    printf '%s' "${text//%25/%}"
}

# Text in a cell of a Markdown table, shown as it is: every mark that
# Markdown or HTML would read is escaped, a line end becomes <br>.
markdown_cell() {
    local text
    text=$(printf '%s' "$1" | sed 's/[][\\`*_{}<>()#+.!|&~-]/\\&/g')
    text=${text//$'\r'/}
    printf '%s' "${text//$'\n'/<br>}"
}

# The lines of an input, blanks around each trimmed, blank lines skipped,
# into the array named by $1.
read_lines() {
    local -n into=$1
    local line
    into=()
    while IFS= read -r line; do
        line=${line#"${line%%[![:space:]]*}"}
        line=${line%"${line##*[![:space:]]}"}
        [ -z "$line" ] || into+=("$line")
    done <<<"$2"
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

# One path a line, so that a path may hold spaces.
read_lines paths "${INPUT_PATHS:-}"
[ ${#paths[@]} -gt 0 ] || paths=(data/maps)
read_lines patterns "${INPUT_EXCLUDE:-}"
excludes=()
for pattern in "${patterns[@]}"; do
    excludes+=("--exclude=$pattern")
done

# The download's limits in seconds: to connect, and in all.
connect_seconds=${MAPSCRIPTS_CONNECT_TIMEOUT:-10}
download_seconds=${MAPSCRIPTS_DOWNLOAD_TIMEOUT:-60}
for limit in "$connect_seconds" "$download_seconds"; do
    if [[ ! $limit =~ ^[1-9][0-9]*$ ]]; then
        echo "::error::A download limit is '$(escape_message "$limit")'; it must be a whole number of seconds."
        exit 2
    fi
done

scratch=$(mktemp -d "${RUNNER_TEMP:-${TMPDIR:-/tmp}}/mapscripts-scan.XXXXXX") || exit 1

# The release's tarball, when the action was taken at a release's tag
# (v1.5.0, or v1 and v1.5 while they name it) on a Linux x86-64 runner: its
# name, and its checksum in packaging/SHA256SUMS, come from the checkout of
# that tag. Sets `scan`; fails, having said why, when the build must be made
# instead.
use_release() {
    local ref=${MAPSCRIPTS_ACTION_REF:-} platform name version sum base url ran
    if [[ ! $ref =~ ^v[0-9]+(\.[0-9]+){0,2}$ ]]; then
        echo "The action was taken at '${ref}', not at a release's tag (v1.5.0, v1.5 or v1): building mapscripts-scan."
        return 1
    fi
    platform="$(uname -s) $(uname -m)"
    if [ "$platform" != "Linux x86_64" ]; then
        echo "The release's tarball is built for Linux x86-64, and this runner is $platform: building mapscripts-scan."
        return 1
    fi
    # The tarball of the tag's own version: v1.5.0 takes 1.5.0 alone, v1.5
    # any 1.5.x.
    name=$(sed -n 's/^[0-9a-f]\{64\}  \(mapscripts-[0-9][0-9.]*-linux-x86_64\.tar\.gz\)$/\1/p' \
        "$project/packaging/SHA256SUMS" 2>/dev/null | head -n 1)
    version=${name#mapscripts-}
    version=${version%-linux-x86_64.tar.gz}
    if [ -z "$name" ] || { [ "v$version" != "$ref" ] && [[ v$version != "$ref".* ]]; }; then
        echo "No portable tarball of $ref has a committed checksum; building mapscripts-scan."
        return 1
    fi
    if [ -z "${MAPSCRIPTS_DOWNLOAD_URL:-}" ] && [[ ! ${MAPSCRIPTS_ACTION_REPOSITORY:-} =~ ^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$ ]]; then
        echo "No repository to download the release's tarball from; building mapscripts-scan."
        return 1
    fi
    sum=$(awk -v name="$name" '$2 == name { print $1; exit }' "$project/packaging/SHA256SUMS")
    base=${MAPSCRIPTS_DOWNLOAD_URL:-https://github.com/${MAPSCRIPTS_ACTION_REPOSITORY:-}/releases/download}
    url=${base%/}/v$version/$name
    echo "Downloading $url"
    # A server that never answers, or a firewall that drops the packets,
    # costs a minute at most before the build; no retry begins after it.
    if ! curl --fail --silent --show-error --location --retry 2 \
        --connect-timeout "$connect_seconds" --max-time "$download_seconds" --retry-max-time "$download_seconds" \
        --output "$scratch/$name" "$url"; then
        echo "::warning::The release's tarball could not be downloaded from $(escape_message "$url"); building mapscripts-scan instead."
        return 1
    fi
    if ! printf '%s  %s\n' "$sum" "$scratch/$name" | sha256sum --check --status; then
        echo "::warning::$(escape_message "$url") does not match the checksum in packaging/SHA256SUMS; building mapscripts-scan instead."
        return 1
    fi
    if ! tar -xzf "$scratch/$name" -C "$scratch"; then
        echo "::warning::$name could not be unpacked; building mapscripts-scan instead."
        return 1
    fi
    scan=$scratch/${name%.tar.gz}/bin/mapscripts-scan
    # RUNNER_TEMP may be mounted noexec.
    ran=$("$scan" --version 2>&1)
    if [ "$ran" != "mapscripts-scan $version" ]; then
        echo "::warning::The release's mapscripts-scan does not run on this runner ($(escape_message "$ran")); building mapscripts-scan instead."
        return 1
    fi
    echo "Using $name, its checksum matching packaging/SHA256SUMS"
}

scan=${MAPSCRIPTS_SCAN:-}
if [ -z "$scan" ] && ! use_release; then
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

# The scan's lines in a group of the log, and kept for the summary; its
# last line, the counts, again below the group.
echo "::group::mapscripts-scan $mode"
"$scan" "$mode" --format=github "${excludes[@]}" -- "${paths[@]}" | tee "$scratch/lines"
status=${PIPESTATUS[0]}
echo "::endgroup::"
counts=$(tail -n 1 "$scratch/lines")

# "Files: 9, bugged: 4, repaired: 0, damaged: 1, not maps: 2, could not be read: 0", and
# ", could not be written: 1" before the end where a repair could not be written,
# then ", kept for the files beside them: 1" where maps were left for those.
names=(files bugged repaired damaged not-maps unreadable unwritable kept-beside)
if [[ ! $counts =~ ^Files:\ ([0-9]+),\ bugged:\ ([0-9]+),\ repaired:\ ([0-9]+),\ damaged:\ ([0-9]+),\ not\ maps:\ ([0-9]+),\ could\ not\ be\ read:\ ([0-9]+)(,\ could\ not\ be\ written:\ ([0-9]+))?(,\ kept\ for\ the\ files\ beside\ them:\ ([0-9]+))?$ ]]; then
    # No summary line: the scan did not run, or did not run to its end. No
    # output claims a count, and the summary says what became of it.
    case $status in
        126) why="mapscripts-scan could not be started (status 126): it is not executable here, or not built for this runner" ;;
        127) why="mapscripts-scan was not found (status 127)" ;;
        *) why="mapscripts-scan ended with status $status before its summary line" ;;
    esac
    echo "::error::$(escape_message "$why"); no map was checked."
    if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then
        printf '### mapscripts-scan %s\n\nThe scan did not run: %s.\n' "$mode" "$(markdown_cell "$why")" >>"$GITHUB_STEP_SUMMARY"
    fi
    [ "$status" != 0 ] || status=1
    exit "$status"
fi
values=("${BASH_REMATCH[@]:1:6}" "${BASH_REMATCH[8]:-0}" "${BASH_REMATCH[10]:-0}")
echo "$counts"

# Each annotated map, in the scan's order: its path, annotation and line.
maps=$scratch/maps.txt
: >"$maps"
rows=""
while IFS= read -r line; do
    [[ $line =~ ^::(error|warning|notice)\ file=([^:]*)::(.*)$ ]] || continue
    path=$(unescape "${BASH_REMATCH[2]}")
    message=$(unescape "${BASH_REMATCH[3]}")
    rows+="| $(markdown_cell "$path") | ${BASH_REMATCH[1]} | $(markdown_cell "$message") |"$'\n'
    printf '%s\n' "$path" >>"$maps"
done <"$scratch/lines"
# A map with two lines (bugged, then not written) is listed once.
awk '!seen[$0]++' "$maps" >"$maps.once" && mv "$maps.once" "$maps"

if [ -n "${GITHUB_OUTPUT:-}" ]; then
    for i in "${!values[@]}"; do
        echo "${names[i]}=${values[i]}"
    done >>"$GITHUB_OUTPUT"
    echo "maps-file=$maps" >>"$GITHUB_OUTPUT"
fi

if [ -n "${GITHUB_STEP_SUMMARY:-}" ]; then
    {
        echo "### mapscripts-scan $mode"
        echo
        echo "| Files | Bugged | Repaired | Damaged | Not maps | Could not be read | Could not be written |"
        echo "|---|---|---|---|---|---|---|"
        echo "| ${values[0]} | ${values[1]} | ${values[2]} | ${values[3]} | ${values[4]} | ${values[5]} | ${values[6]} |"
        echo
        if [ -n "$rows" ]; then
            echo "| Map | Annotation | Line |"
            echo "|---|---|---|"
            printf '%s' "$rows"
        else
            echo "Every map is clean."
        fi
    } >>"$GITHUB_STEP_SUMMARY"
fi
exit "$status"
