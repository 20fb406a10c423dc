#!/usr/bin/env bash
# Builds mapscripts.html into OUTDIR: one page that checks, shows and
# repairs maps in a browser, opened from the disk, with the tool's own map
# layout and gzip work compiled to WebAssembly inside it. Uses Debian's
# emscripten and libdeflate's source from Debian's source package.
#   scripts/web.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/web.sh OUTDIR" >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_emscripten
ensure_libdeflate_source
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${MAPSCRIPTS_WEB_BUILD:-out/web}
toolchain=$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(jobs_for_build)" --target page >/dev/null
cp "$build/mapscripts.html" "$out/mapscripts.html"
echo "$out/mapscripts.html: $(stat -c %s "$out/mapscripts.html") bytes"
