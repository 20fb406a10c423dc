#!/usr/bin/env bash
# Proves that releases are reproducible: clones the project twice, into
# folders of different names and depths, builds a release in each (with
# another umask and time zone, a moment apart) and compares the files byte
# for byte.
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
