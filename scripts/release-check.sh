#!/usr/bin/env bash
# Proves that releases are reproducible: clones the project twice, into
# folders of different names and depths, builds a release in each (with
# another umask and time zone, a moment apart, the second after a commit of
# the first's checksums as packaging/SHA256SUMS, which must change nothing)
# and compares the files byte for byte, and with the committed checksums
# where no commit has changed what the release is built from since they
# were committed. Then checks the portable tarball's programs: linked
# statically, and run with an empty environment through the end-to-end
# tests, and the Action with that tarball. Last, runs the README's hand
# build of the .exe and compares it with the release's.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_packages "command -v git" git || exit 1
ensure_packages "command -v file" file || exit 1
ensure_build_tools || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/somewhere/else/mapscripts-clone
git clone --quiet --no-hardlinks "$PWD" "$first" && git clone --quiet --no-hardlinks "$PWD" "$second" || exit 1
(umask 002 && TZ=Pacific/Kiritimati bash "$first/scripts/release.sh" "$work/out-a") || exit 1
sleep 2
cp "$work/out-a/SHA256SUMS" "$second/$RELEASE_CHECKSUMS"
git -C "$second" add "$RELEASE_CHECKSUMS" &&
    git -C "$second" -c user.name=release-check -c user.email=release-check@example.invalid \
        commit --quiet --allow-empty -m "The release's checksums" -- "$RELEASE_CHECKSUMS" || exit 1
(umask 077 && TZ=America/Adak bash "$second/scripts/release.sh" "$work/out-b") || exit 1
if ! diff -r "$work/out-a" "$work/out-b"; then
    echo "the two releases differ"
    exit 1
fi
echo "the two releases are byte-identical, the second built after a commit of the first's checksums:"
echo "  $(cd "$work/out-a" && ls | tr '\n' ' ')"

# The committed checksums hold for this tree when they were committed after
# the last change to what the release is built from; at a release's tag
# they must.
built_from=$(git log -1 --format=%H -- . $(release_inputs_left_out))
summed=$(git log -1 --format=%H -- "$RELEASE_CHECKSUMS")
if [ -n "$summed" ] && git merge-base --is-ancestor "$built_from" "$summed"; then
    if ! diff "$RELEASE_CHECKSUMS" "$work/out-a/SHA256SUMS"; then
        echo "the rebuild differs from the checksums committed in $RELEASE_CHECKSUMS"
        exit 1
    fi
    echo "the rebuild matches the checksums committed in $RELEASE_CHECKSUMS"
elif git describe --exact-match --tags --match 'v*' HEAD >/dev/null 2>&1; then
    echo "$RELEASE_CHECKSUMS is older than the last change to what the release is built from; commit a new"
    echo "one (scripts/release.sh OUTDIR && cp OUTDIR/SHA256SUMS $RELEASE_CHECKSUMS) before the tag"
    exit 1
else
    echo "not compared with $RELEASE_CHECKSUMS: commit $(git log -1 --format=%h "$built_from") changed what the"
    echo "  release is built from after it; a release commits new checksums before its tag"
fi

# The portable programs: static, and the same verdicts as the dynamic
# build's on the end-to-end tests, run with an empty environment. The
# tests that preload a fault library into the tool cannot preload one
# into a static program.
mkdir "$work/portable"
tar -xzf "$work"/out-a/mapscripts-*-linux-x86_64.tar.gz -C "$work/portable" || exit 1
bin=$(echo "$work"/portable/mapscripts-*/bin)
for program in mapscripts mapscripts-scan; do
    kind=$(file -b "$bin/$program")
    [[ $kind == *"statically linked"* ]] || { echo "the tarball's $program is not linked statically: $kind"; exit 1; }
    echo "  $program: $kind"
done
build_preset plain || exit 1
MAPSCRIPTS_TOOL=$bin/mapscripts MAPSCRIPTS_SCAN=$bin/mapscripts-scan MAPSCRIPTS_TOOL_WRAPPER="$(command -v env) -i" \
    ctest_showing_skips plain -L end-to-end -LE faults || { echo "the tarball's programs fail the end-to-end tests"; exit 1; }
echo "the tarball's programs pass the end-to-end tests with an empty environment"
MAPSCRIPTS_RELEASE_TARBALL=$(echo "$work"/out-a/mapscripts-*-linux-x86_64.tar.gz) \
    out/plain/tests/ci_tests --gtest_brief=1 --gtest_filter='GitHubActionRelease.*' ||
    { echo "the Action does not run the release's tarball"; exit 1; }
echo "the Action runs the release's tarball, served from 127.0.0.1, and refuses it tampered with"

# The README's hand build of the .exe, run as written in a clone, with no
# release environment: it must make the release's .exe.
commands=$(awk '/runs them and compares/ { found = 1; next }
                found && /^    / { print substr($0, 5); started = 1; next }
                found && started { exit }' README.md)
[ -n "$commands" ] || { echo "README.md shows no hand build of the .exe"; exit 1; }
(cd "$second" && env -u SOURCE_DATE_EPOCH bash -euc "$commands" >/dev/null) || { echo "the README's hand build fails"; exit 1; }
mkdir "$work/released"
(cd "$work/released" && cmake -E tar xf "$work"/out-a/mapscripts-*.zip) || exit 1
if ! cmp "$second/out/windows/mapscripts.exe" "$work/released/mapscripts.exe"; then
    echo "the README's hand build makes another mapscripts.exe than scripts/release.sh"
    exit 1
fi
echo "the README's hand build makes the release's mapscripts.exe"
