#!/usr/bin/env bash
# The whole test suite, as CI runs it: the unit and end-to-end tests, the
# same under AddressSanitizer and UndefinedBehaviorSanitizer, a bounded
# fuzzing run, memcheck over the tool's main paths, the Windows build under
# wine, the page in a browser and the packages. Installs what is missing on Debian or says what to
# install. Exits non-zero when any stage fails.
#
#   scripts/test.sh            every stage
#   scripts/test.sh STAGE...   only these: unit sanitizers fuzz valgrind windows web packages release
#
# Each stage builds a preset of CMakePresets.json in out/PRESET and picks
# its tests by their ctest labels (tests/CMakeLists.txt).
#
# A stage that cannot run here (no wine, no clang runtime) says why and is
# counted as skipped, not as passed.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh

stages_known=(unit sanitizers fuzz valgrind windows web packages release)

# Every test, whatever its labels: those that need wine or the real maps
# say why they skip.
stage_unit() {
    ensure_build_tools || return 1
    # The pre-commit hook's tests; without these they say why they skip.
    ensure_packages "command -v git" git || true
    ensure_packages "command -v pre-commit" pre-commit || true
    # The full copy-on-write disk's test; without it, it says why it skips.
    ensure_packages "command -v mkfs.btrfs" btrfs-progs || true
    # Every JSON line of the scan is checked against doc/mapscripts-scan.schema.json
    # with it; without it, the schema's test says why it skips.
    ensure_packages "python3 -c 'import jsonschema'" python3-jsonschema || true
    build_preset plain && ctest_showing_skips plain
}

stage_sanitizers() {
    ensure_build_tools || return 1
    ensure_clang || return "$SKIPPED"
    build_preset sanitizers && ctest_showing_skips sanitizers
}

stage_fuzz() {
    ensure_build_tools || return 1
    ensure_clang || return "$SKIPPED"
    bash scripts/fuzz.sh "${MAPSCRIPTS_FUZZ_SECONDS:-45}"
}

stage_valgrind() {
    ensure_build_tools || return 1
    ensure_packages "command -v valgrind" valgrind || return "$SKIPPED"
    bash scripts/valgrind.sh
}

stage_windows() {
    bash scripts/windows-tests.sh
}

stage_packages() {
    bash scripts/package-check.sh
}

# The page in a real browser against the console tool, and the npm
# package in Node.js against the scan: needs the page built with emscripten,
# Chromium, and playwright-core and TypeScript 4 and 5 from npm (their
# versions pinned by tests/web/package-lock.json; it downloads no browser).
# First TypeScript checks the page's script against the entry's interface.
stage_web() {
    ensure_build_tools || return 1
    if ! ensure_emscripten || ! ensure_chromium || ! ensure_node; then
        echo "SKIP: the page's test needs emscripten, Chromium and Node.js, see above"
        return "$SKIPPED"
    fi
    if ! (cd tests/web && npm ci --no-audit --no-fund >/dev/null); then
        echo "SKIP: playwright-core and typescript could not be had from npm"
        return "$SKIPPED"
    fi
    build_preset plain --target mapscripts mapscripts-scan mapgen &&
        bash scripts/web.sh out/web-page &&
        tests/web/node_modules/.bin/tsc -p src/web || return 1
    MAPSCRIPTS_PAGE=out/web-page/mapscripts.html MAPSCRIPTS_TOOL=out/plain/mapscripts \
        MAPSCRIPTS_SCAN=out/plain/mapscripts-scan MAPSCRIPTS_PACKAGE=out/web-page/fallout2-mapscripts \
        MAPSCRIPTS_MAPGEN=out/plain/mapgen MAPSCRIPTS_CHROMIUM="$(chromium_path)" \
        MAPSCRIPTS_ARTIFACTS=out/web-artifacts node --test tests/web/
}

stage_release() {
    bash scripts/release-check.sh
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${stages_known[@]}")
for stage in "${stages[@]}"; do
    if [[ " ${stages_known[*]} " != *" $stage "* ]]; then
        echo "scripts/test.sh: no stage named '$stage'; the stages are: ${stages_known[*]}" >&2
        exit 2
    fi
done
passed=0
failed=0
skipped=0
failures=""
skips=""
for stage in "${stages[@]}"; do
    echo "==== $stage"
    started=$SECONDS
    status=0
    "stage_$stage" || status=$?
    if [ "$status" = 0 ]; then
        passed=$((passed + 1))
        echo "==== $stage passed ($((SECONDS - started)) s)"
    elif [ "$status" = "$SKIPPED" ]; then
        skipped=$((skipped + 1))
        skips="$skips $stage"
        echo "==== $stage SKIPPED: it could not run here, see above ($((SECONDS - started)) s)"
    else
        failed=$((failed + 1))
        failures="$failures $stage"
        echo "==== $stage FAILED ($((SECONDS - started)) s)"
    fi
done
[ -z "$skips" ] || echo "skipped stages:$skips"
[ -z "$failures" ] || echo "failed stages:$failures"
echo "stages: $passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
