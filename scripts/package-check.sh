#!/usr/bin/env bash
# Builds the Debian package and the Windows zip with CPack, unpacks both and
# checks what they hold: the .deb's control data and libdeflate dependency, its
# two programs run on a sample map, their man pages and the browser page; the
# zip's two programs (their imports, version resources and manifests), README
# and page. Lints the man pages with groff and man.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_packages "command -v dpkg-shlibdeps" dpkg-dev
ensure_packages "command -v groff && groff -man -Tutf8 </dev/null" groff-base
ensure_packages "command -v man" man-db
ensure_packages "command -v lintian" lintian
jobs=$(jobs_for_build)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== the release build"
# In a folder of its own, with zlib out of reach: it builds the two
# programs and their man pages, and no tool of the tests'.
cmake --preset release -B "$work/release-alone" -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON >"$work/release-alone.log" 2>&1 &&
    cmake --build "$work/release-alone" -j "$jobs" >>"$work/release-alone.log" 2>&1 ||
    { cat "$work/release-alone.log"; echo "the release build needs zlib"; exit 1; }
built=$(find "$work/release-alone" -maxdepth 1 -type f -perm -u+x -printf '%f\n' | sort | tr '\n' ' ')
[ "$built" = "mapscripts mapscripts-scan " ] || { echo "the release build makes $built"; exit 1; }
echo "  mapscripts and mapscripts-scan alone, without zlib"

echo "== man pages"
for manual in "$work"/release-alone/mapscripts.1 "$work"/release-alone/mapscripts-scan.1; do
    lint=$(groff -ww -z -man "$manual" 2>&1)
    rendered=$(MANWIDTH=80 man -l "$manual" 2>&1 >/dev/null)
    if [ -n "$lint$rendered" ]; then
        printf '%s has warnings:\n%s\n%s\n' "$manual" "$lint" "$rendered"
        exit 1
    fi
done

echo "== the page"
if ! ensure_emscripten; then
    echo "SKIP: no emscripten to build the page that the packages carry"
    exit "$SKIPPED"
fi
bash scripts/web.sh out/web-page
page=$PWD/out/web-page/mapscripts.html

echo "== .deb"
cmake --preset release -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build --preset release -j "$jobs" >/dev/null

rm -f out/release/mapscripts_*.deb
(cd out/release && cpack -G DEB >/dev/null)
deb=$(ls out/release/mapscripts_*.deb)
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\): /  \1: /p'
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ libdeflate0 ]] || { echo "the .deb does not depend on libdeflate0"; exit 1; }
[[ ! $depends =~ zlib1g ]] || { echo "the .deb depends on zlib1g, which the tool does not link"; exit 1; }
# No error and no warning. As root, which CI is, lintian says so first.
if ! findings=$(lintian --fail-on error,warning --display-info "$deb" 2>&1); then
    printf '%s\n' "$findings" | grep -v "running with root privileges"
    echo "lintian finds errors or warnings in the .deb"
    exit 1
fi
echo "  lintian: no error, no warning"
dpkg-deb -x "$deb" "$work/deb"
for program in mapscripts mapscripts-scan; do
    test -x "$work/deb/usr/bin/$program" || { echo "the .deb lacks /usr/bin/$program"; exit 1; }
    test -s "$work/deb/usr/share/man/man1/$program.1.gz" || { echo "the .deb lacks the man page of $program"; exit 1; }
done
cmp "$page" "$work/deb/usr/share/mapscripts/mapscripts.html"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$work/deb/usr/share/doc/mapscripts/copyright"
cp samples/bugged.map "$work/bugged.map"
status=0
verdict=$("$work/deb/usr/bin/mapscripts" c "$work/bugged.map") || status=$?
[ "$verdict" = "$work/bugged.map is bugged" ] && [ "$status" = 1 ] || { echo "unpacked tool: '$verdict' ($status)"; exit 1; }
"$work/deb/usr/bin/mapscripts" f "$work/bugged.map"
[ "$("$work/deb/usr/bin/mapscripts" c "$work/bugged.map")" = "$work/bugged.map is not bugged" ]
echo "  the unpacked tool judges and repairs the sample map"
mkdir "$work/maps"
gzip -dc samples/bugged.map >"$work/maps/bugged.map"
cp samples/clean.map "$work/maps/clean.map"
status=0
verdict=$(cd "$work" && deb/usr/bin/mapscripts-scan --check maps) || status=$?
expected="maps/bugged.map is bugged
Files: 2, bugged: 1, repaired: 0, damaged: 0, not maps: 0, could not be read: 0"
[ "$verdict" = "$expected" ] && [ "$status" = 1 ] || { echo "unpacked scan: '$verdict' ($status)"; exit 1; }
echo "  the unpacked scan judges a folder of an uncompressed and a gzip sample map"

echo "== one version"
# CMake's project version is the one written by hand; the packages, the
# man pages and the page take it from there, and the changelogs' newest
# release and the file names and tags the documents show must agree.
version=$(sed -n 's/^project(mapscripts VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
agree() {
    [ "$2" = "$version" ] || { echo "$1 says '$2', CMake's project version is $version"; exit 1; }
}
agree "the .deb's control data" "$(dpkg-deb -f "$deb" Version)"
agree "the .deb's name" "$(basename "$deb" | sed -n 's/^mapscripts_\(.*\)_amd64\.deb$/\1/p')"
for program in mapscripts mapscripts-scan; do
    agree "$program.1" "$(zcat "$work/deb/usr/share/man/man1/$program.1.gz" | sed -n '1s/^\.TH .* "mapscripts \([^"]*\)" .*/\1/p')"
done
agree "the .deb's changelog" "$(zcat "$work/deb/usr/share/doc/mapscripts/changelog.gz" | sed -n '1s/^mapscripts (\(.*\)) .*/\1/p')"
agree "CHANGELOG.md's newest release" "$(sed -n 's/^## \([0-9][0-9.]*\) .*/\1/p' CHANGELOG.md | head -1)"
agree "the page's title" "$(sed -n 's|.*<title>mapscripts \([^:]*\):.*|\1|p' "$page")"
agree "the page's heading" "$(sed -n 's|.*<span id="version">\([^<]*\)</span>.*|\1|p' "$page")"
for document in README.md doc/DEVELOPING.md; do
    # Release file names (mapscripts_V_amd64.deb, mapscripts-V-...) and tags (vV).
    while read -r shown; do
        agree "$document ($shown)" "${shown#*[-_v]}"
    done < <(grep -oE '(mapscripts[-_]|\<v)[0-9]+\.[0-9]+\.[0-9]+' "$document")
done
echo "  $version in CMakeLists.txt, the .deb, its man pages and changelog, CHANGELOG.md, the page, README.md and doc/DEVELOPING.md"

echo "== cmake --install"
DESTDIR="$work/root" cmake --install out/release --prefix /usr/local >/dev/null
for program in mapscripts mapscripts-scan; do
    test -x "$work/root/usr/local/bin/$program"
    test -s "$work/root/usr/local/share/man/man1/$program.1.gz"
done
cmp "$page" "$work/root/usr/local/share/mapscripts/mapscripts.html"
echo "  bin/mapscripts and bin/mapscripts-scan, their man pages in share/man/man1, share/mapscripts/mapscripts.html"

echo "== Windows .zip"
if ! ensure_mingw; then
    echo "SKIP: no mingw-w64 to build the Windows package"
    exit "$SKIPPED"
fi
ensure_libdeflate_source
cmake --preset windows -DMAPSCRIPTS_PAGE="$page" >/dev/null
cmake --build --preset windows -j "$jobs" >/dev/null
rm -f out/windows/mapscripts-*.zip
(cd out/windows && cpack -G ZIP >/dev/null)
zip=$(ls out/windows/mapscripts-*-windows-x86_64.zip)
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
(cd "$work/zip" && ls) | sort | tr '\n' ' '
echo
for file in mapscripts.exe mapscripts-scan.exe README.txt LICENSE.txt LICENSE-libdeflate.txt mapscripts.html; do
    test -s "$work/zip/$file" || { echo "the zip lacks $file"; exit 1; }
done
cmp "$page" "$work/zip/mapscripts.html"
grep -q $'\r$' "$work/zip/README.txt" || { echo "README.txt lacks Windows line ends"; exit 1; }
agree "the zip's name" "$(basename "$zip" | sed -n 's/^mapscripts-\(.*\)-windows-x86_64\.zip$/\1/p')"
agree "README.txt" "$(sed -n $'1s/^mapscripts \\(.*\\) for Windows\r$/\\1/p' "$work/zip/README.txt")"
if grep -nE 'apt-get|scripts/|cmake|Linux' "$work/zip/README.txt"; then
    echo "README.txt speaks of building on Linux"
    exit 1
fi
# The manifest of each program, as Windows finds it: the resource of type
# 24 (RT_MANIFEST) and id 1, located through the resource directory and
# cut out of the .rsrc section. It must be the project's file and ask for
# what the tools need.
objdump=x86_64-w64-mingw32-objdump
for exe in mapscripts.exe mapscripts-scan.exe; do
    check_windows_program "$work/zip/$exe" || exit 1
    read -r manifest_rva manifest_size < <($objdump -p "$work/zip/$exe" |
        awk '/Entry: ID: 0x000018,/ { found = 1 } found && /Leaf: Addr:/ { gsub(",", ""); print $4, $6; exit }')
    rsrc_rva=$($objdump -p "$work/zip/$exe" | awk '/Resource Directory \[\.rsrc\]/ { print "0x" $3 }')
    [ -n "${manifest_rva:-}" ] && [ -n "$rsrc_rva" ] || { echo "$exe carries no manifest"; exit 1; }
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$work/zip/$exe" "$work/rsrc.bin"
    tail -c +$((manifest_rva - rsrc_rva + 1)) "$work/rsrc.bin" | head -c $((manifest_size)) >"$work/manifest.xml"
    cmp -s "$work/manifest.xml" packaging/windows/mapscripts.manifest ||
        { echo "the manifest in $exe is not packaging/windows/mapscripts.manifest"; exit 1; }
    for wanted in 'requestedExecutionLevel level="asInvoker"' \
        'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' \
        '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
        grep -qF "$wanted" "$work/manifest.xml" || { echo "the manifest of $exe lacks $wanted"; exit 1; }
    done
    echo "  $exe: manifest asInvoker, Windows 10 and 11, longPathAware"
done
echo "packages: ok"
