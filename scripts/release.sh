#!/usr/bin/env bash
# Builds a release from the committed tree: the .deb, the Windows .zip and a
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
# And libdeflate's source, where the Windows build looks for it.
mkdir "$work/src/deps"
cp -R "$LIBDEFLATE_SOURCE" "$work/src/$LIBDEFLATE_SOURCE"

cmake -S "$work/src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DMAPSCRIPTS_TESTS=OFF >/dev/null
cmake --build "$work/linux" -j "$jobs" --target mapscripts manpage >/dev/null
(cd "$work/linux" && cpack -G DEB >/dev/null)

cmake -S "$work/src" -B "$work/windows" -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/windows" -j "$jobs" --target mapscripts >/dev/null
(cd "$work/windows" && cpack -G ZIP >/dev/null)

rm -f "$out"/mapscripts_*.deb "$out"/mapscripts-*.zip "$out/SHA256SUMS"
cp "$work"/linux/mapscripts_*.deb "$work"/windows/mapscripts-*.zip "$out/"
(cd "$out" && sha256sum mapscripts_*.deb mapscripts-*.zip >SHA256SUMS && cat SHA256SUMS)
