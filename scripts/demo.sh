#!/usr/bin/env bash
# Builds mapscripts and shows its report and verdict on a copy of the
# bundled bugged sample map; the sample itself never changes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null
# The man page too, so that "cmake --install build" installs both.
cmake --build build --target mapscripts manpage -j "$(jobs_for_build)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/bugged.map "$work/bugged.map"
echo "\$ mapscripts i bugged.map"
status=0
(cd "$work" && "$OLDPWD/build/mapscripts" i bugged.map) || status=$?
echo "(exit status $status: 1 means bugged; 'mapscripts f bugged.map' would repair it)"
