#!/usr/bin/env bash
# Builds mapscripts (`cmake --preset release`, in out/release) and shows its
# report and verdict on a copy of the bundled bugged sample map; the sample
# itself never changes. Ends by saying where the tool is and what to run
# next.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools

# Everything that "cmake --install out/release" installs.
build_preset release

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/bugged.map "$work/bugged.map"
echo "\$ mapscripts i bugged.map"
status=0
(cd "$work" && "$OLDPWD/out/release/mapscripts" i bugged.map) || status=$?
echo "(exit status $status: 1 means bugged)"
echo "\$ mapscripts f bugged.map"
(cd "$work" && "$OLDPWD/out/release/mapscripts" f bugged.map)
echo "(exit status 0: repaired in place, silently)"
echo "\$ mapscripts c bugged.map"
(cd "$work" && "$OLDPWD/out/release/mapscripts" c bugged.map)
cat <<TEXT
(samples/bugged.map itself is unchanged: the demo worked on a copy.)

The tool it built is $PWD/out/release/mapscripts.
On a map of your own, from $PWD:
  out/release/mapscripts c YOUR.map    says whether it is bugged
  out/release/mapscripts YOUR.map      asks before it repairs a bugged map
  out/release/mapscripts f YOUR.map    repairs it without asking
  out/release/mapscripts-scan FOLDER   every map in a folder and below it, asking before each repair
  man -l out/release/mapscripts.1      the manual
To install it, mapscripts-scan and their man pages under /usr/local (as root):
  cmake --install out/release
TEXT
