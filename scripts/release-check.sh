#!/usr/bin/env bash
# Proves that releases are reproducible: clones the project twice, into
# folders of different names and depths, builds a release in each (with
# another umask and time zone, a moment apart) and compares the files byte
# for byte; then runs the README's hand build of the .exe and compares it
# with the release's.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_packages "command -v git" git || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/somewhere/else/mapscripts-clone
git clone --quiet --no-hardlinks "$PWD" "$first" && git clone --quiet --no-hardlinks "$PWD" "$second" || exit 1
(umask 002 && TZ=Pacific/Kiritimati bash "$first/scripts/release.sh" "$work/out-a") || exit 1
sleep 2
(umask 077 && TZ=America/Adak bash "$second/scripts/release.sh" "$work/out-b") || exit 1
if ! diff -r "$work/out-a" "$work/out-b"; then
    echo "the two releases differ"
    exit 1
fi
echo "the two releases are byte-identical: $(cd "$work/out-a" && ls | tr '\n' ' ')"

# The README's hand build of the .exe, run as written in a clone, with no
# release environment: it must make the release's .exe.
commands=$(awk '/runs them and compares/ { found = 1; next }
                found && /^    / { print substr($0, 5); started = 1; next }
                found && started { exit }' README.md)
[ -n "$commands" ] || { echo "README.md shows no hand build of the .exe"; exit 1; }
(cd "$second" && env -u SOURCE_DATE_EPOCH bash -euc "$commands" >/dev/null) || { echo "the README's hand build fails"; exit 1; }
mkdir "$work/released"
(cd "$work/released" && cmake -E tar xf "$work"/out-a/mapscripts-*.zip) || exit 1
if ! cmp "$second/out/windows/mapscripts.exe" "$work/released/mapscripts.exe"; then
    echo "the README's hand build makes another mapscripts.exe than scripts/release.sh"
    exit 1
fi
echo "the README's hand build makes the release's mapscripts.exe"
