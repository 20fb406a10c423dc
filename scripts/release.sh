#!/usr/bin/env bash
# Builds a release from the committed tree: the .deb, the Windows .zip, the
# portable Linux tarball (both programs linked statically, their man pages
# and licences), the browser page mapscripts.html (which the packages carry
# too), the npm package of the judge (fallout2-mapscripts-VERSION.tgz, made
# by `npm pack`, which gives every file one fixed time) and a SHA256SUMS
# file over them, in OUTDIR. Two runs on the same
# commit give the same bytes, wherever the clone lies and whenever they
# run: no build path reaches a binary, the .exe carries no link time, the
# archives list their files in a fixed order, and every time stamp is that
# of the last commit that changed what the release is built from
# (SOURCE_DATE_EPOCH). The tests, the benchmark, the fuzzer and the
# committed checksums (packaging/SHA256SUMS) build nothing in it: a commit
# of those alone, the checksums of this very release above all, leaves
# every byte as it was. A relative OUTDIR is taken from the folder the
# script is run in.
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

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct -- . $(release_inputs_left_out))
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

# The tarball's folder, its programs and pages as installed, owned by no
# one in particular, at the release's time, in name order.
cmake --preset static >/dev/null
cmake --build --preset static -j "$(jobs_for_build)" --target mapscripts mapscripts-scan manpage >/dev/null
version=$(sed -n 's/^project(mapscripts VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
portable=mapscripts-$version-linux-x86_64
cmake --install out/static --strip --prefix "$work/portable/$portable" >/dev/null
tar -C "$work/portable" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --mode=u+w,go-w --format=gnu -cf - "$portable" | gzip -9n >"out/static/$portable.tar.gz"

cmake --preset windows -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build --preset windows -j "$(jobs_for_build)" >/dev/null
(cd out/windows && cpack -G ZIP >/dev/null)

rm -f "$out"/mapscripts_*.deb "$out"/mapscripts-*.zip "$out"/mapscripts-*.tar.gz "$out/mapscripts.html" \
    "$out"/fallout2-mapscripts-*.tgz "$out/SHA256SUMS"
cp out/release/mapscripts_*.deb out/windows/mapscripts-*.zip "out/static/$portable.tar.gz" "$page" "$out/"
# npm pack keeps each file's mode, and a licence copied from a source
# unpacked under another umask would carry that umask's.
chmod -R u=rwX,go=rX "$work/page/fallout2-mapscripts"
(cd "$work/page" && npm pack --silent --pack-destination "$out" ./fallout2-mapscripts >/dev/null)
(cd "$out" && sha256sum mapscripts_*.deb mapscripts-*.zip mapscripts-*.tar.gz mapscripts.html \
    fallout2-mapscripts-*.tgz >SHA256SUMS && cat SHA256SUMS)
