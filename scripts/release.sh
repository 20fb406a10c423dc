#!/usr/bin/env bash
# Builds a release from the committed tree: the .deb, the Windows .zip, the
# browser page mapscripts.html (which both packages carry too) and a
# SHA256SUMS file over them, in OUTDIR. Two runs on the same commit give the
# same bytes, wherever the clone lies and whenever they run: every time
# stamp is the last commit's (SOURCE_DATE_EPOCH), no build path reaches a
# binary, the .exe carries no link time, and the archives list their files
# in a fixed order with fixed times. A relative OUTDIR is taken from the
# folder the script is run in.
#   scripts/release.sh OUTDIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/release.sh OUTDIR" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v dpkg-shlibdeps" dpkg-dev
ensure_mingw
ensure_libdeflate_source
ensure_emscripten
ensure_packages "command -v git" git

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

# The presets' build folders lie inside that copy.
cd "$work/src"
bash scripts/web.sh "$work/page" >/dev/null
page=$work/page/mapscripts.html

cmake --preset release -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build --preset release -j "$(jobs_for_build)" >/dev/null
(cd out/release && cpack -G DEB >/dev/null)

cmake --preset windows -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build --preset windows -j "$(jobs_for_build)" >/dev/null
(cd out/windows && cpack -G ZIP >/dev/null)

rm -f "$out"/mapscripts_*.deb "$out"/mapscripts-*.zip "$out/mapscripts.html" "$out/SHA256SUMS"
cp out/release/mapscripts_*.deb out/windows/mapscripts-*.zip "$page" "$out/"
(cd "$out" && sha256sum mapscripts_*.deb mapscripts-*.zip mapscripts.html >SHA256SUMS && cat SHA256SUMS)
