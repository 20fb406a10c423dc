#!/usr/bin/env bash
# Builds mapscripts.html into OUTDIR: one page that checks, shows and
# repairs maps in a browser, opened from the disk, with the tool's own map
# layout and gzip work compiled to WebAssembly inside it. Uses Debian's
# emscripten, libdeflate's source from Debian's source package, and fflate
# from npm at the version src/web/package-lock.json pins.
#   scripts/web.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/web.sh OUTDIR" >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_emscripten
ensure_libdeflate_source
ensure_node
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${MAPSCRIPTS_WEB_BUILD:-out/web}
packages=$build/packages
mkdir -p "$packages"
cp src/web/package.json src/web/package-lock.json "$packages/"
(cd "$packages" && npm ci --no-audit --no-fund >/dev/null)
toolchain=$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DMAPSCRIPTS_FFLATE="$(cd "$packages/node_modules/fflate" && pwd)" >/dev/null
cmake --build "$build" -j "$(jobs_for_build)" --target page >/dev/null
cp "$build/mapscripts.html" "$out/mapscripts.html"
echo "$out/mapscripts.html: $(stat -c %s "$out/mapscripts.html") bytes"
