#!/usr/bin/env bash
# Builds mapscripts.html into OUTDIR: one page that checks, shows and
# repairs maps in a browser, opened from the disk, with the tool's own map
# layout and gzip work compiled to WebAssembly inside it; and beside it the
# npm package fallout2-mapscripts, the same judge as an ES module, as a
# folder for `npm pack` (OUTDIR/fallout2-mapscripts). Uses Debian's
# emscripten, libdeflate's source from Debian's source package, and fflate
# from npm at the version src/web/package-lock.json pins, and builds in
# out/web (`cmake --preset web`). A relative OUTDIR is taken from the
# folder the script is run in.
#   scripts/web.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/web.sh OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_emscripten
ensure_libdeflate_source
ensure_node
# Where the web preset's build looks for fflate.
packages=out/web/packages
mkdir -p "$packages"
cp src/web/package.json src/web/package-lock.json "$packages/"
(cd "$packages" && npm ci --no-audit --no-fund >/dev/null)
build_preset web
cp out/web/mapscripts.html "$out/mapscripts.html"
rm -rf "$out/fallout2-mapscripts"
cp -R out/web/fallout2-mapscripts "$out/fallout2-mapscripts"
echo "$out/mapscripts.html: $(stat -c %s "$out/mapscripts.html") bytes"
