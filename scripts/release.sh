#!/usr/bin/env bash
# Builds a release from the committed tree: the .deb, the Windows .zip, the
# browser page mapscripts.html (which both packages carry too) and a
# SHA256SUMS file over them, in OUTDIR. Two runs on the same commit give the
# same bytes, wherever the clone lies and whenever they run: every time
# stamp is the last commit's (SOURCE_DATE_EPOCH), no build path reaches a
# binary, the .exe carries no link time, and the archives list their files
# in a fixed order with fixed times.
#   scripts/release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/release.sh OUTDIR" >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v dpkg-shlibdeps" dpkg-dev
ensure_mingw
ensure_libdeflate_source
ensure_emscripten
ensure_packages "command -v git" git
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=$(jobs_for_build)

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only what is committed goes in: no build folder, no stray file.
mkdir "$work/src"
git archive --format=tar HEAD | tar -x -C "$work/src"
# And libdeflate's source, where the Windows and browser builds look for it.
mkdir "$work/src/deps"
cp -R "$LIBDEFLATE_SOURCE" "$work/src/$LIBDEFLATE_SOURCE"

MAPSCRIPTS_WEB_BUILD="$work/web" bash "$work/src/scripts/web.sh" "$work/page" >/dev/null
page=$work/page/mapscripts.html

cmake -S "$work/src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF \
    -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build "$work/linux" -j "$jobs" --target mapscripts mapscripts-scan manpage >/dev/null
(cd "$work/linux" && cpack -G DEB >/dev/null)

cmake -S "$work/src" -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build "$work/windows" -j "$jobs" --target mapscripts mapscripts-scan >/dev/null
(cd "$work/windows" && cpack -G ZIP >/dev/null)

rm -f "$out"/mapscripts_*.deb "$out"/mapscripts-*.zip "$out/mapscripts.html" "$out/SHA256SUMS"
cp "$work"/linux/mapscripts_*.deb "$work"/windows/mapscripts-*.zip "$page" "$out/"
(cd "$out" && sha256sum mapscripts_*.deb mapscripts-*.zip mapscripts.html >SHA256SUMS && cat SHA256SUMS)
