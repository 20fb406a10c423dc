# Sourced by the project's scripts. `ensure_packages CHECK PACKAGE...` runs
# CHECK (a command that fails when something is missing) and, when it fails,
# installs the Debian packages, or says what to install where it cannot.

ensure_packages() {
    local check=$1
    shift
    if eval "$check" >/dev/null 2>&1; then
        return 0
    fi
    if command -v apt-get >/dev/null 2>&1 && { [ "$(id -u)" = 0 ] || command -v sudo >/dev/null 2>&1; }; then
        echo "== installing $*"
        apt_install "$@"
    fi
    if ! eval "$check" >/dev/null 2>&1; then
        echo "missing: please install the packages $* (Debian and Ubuntu names)" >&2
        return 1
    fi
}

# The package lists are fetched when the machine has none, as a fresh
# container has, and again when an install fails, as it does when the lists
# name versions that the mirror no longer holds.
apt_install() {
    if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
        as_root apt-get update -qq
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null ||
        { as_root apt-get update -qq &&
            as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
}

have_header() {
    printf '#include <%s>\n' "$1" | ${CXX:-c++} -x c++ -fsyntax-only - 2>/dev/null
}

# zlib is the tests' and tools' reference; the tool itself is built on
# libdeflate.
ensure_build_tools() {
    ensure_packages "command -v cmake && command -v make && command -v g++" cmake make g++ &&
    ensure_packages "have_header zlib.h" zlib1g-dev &&
    ensure_packages "have_header libdeflate.h" libdeflate-dev &&
    ensure_packages "have_header gtest/gtest.h" libgtest-dev
}

ensure_mingw() {
    ensure_packages "command -v x86_64-w64-mingw32-g++-posix" g++-mingw-w64-x86-64
}

# Runs a command as root: directly, with sudo, or not at all.
as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        return 1
    fi
}

has_deb_src() {
    grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources
}

# apt-get source needs a deb-src entry. Where the machine has none, one is
# added for each of the distribution's own entries, with the same mirrors,
# suites and keys, and the source lists are fetched once.
ensure_deb_src() {
    has_deb_src && return 0
    local entries
    entries=$(
        for sources in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
            [ -e "$sources" ] && sed 's/^Types:.*/Types: deb-src/' "$sources" && echo
        done
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list 2>/dev/null
    )
    if [ -z "$entries" ] ||
        ! printf '%s\n' "$entries" | as_root tee /etc/apt/sources.list.d/mapscripts-deb-src.sources >/dev/null; then
        echo "missing: a deb-src entry for apt-get source; add one beside your Debian sources" >&2
        return 1
    fi
    # One-line entries are no deb822 stanzas: they go in a .list file.
    if ! grep -q '^Types:' /etc/apt/sources.list.d/mapscripts-deb-src.sources; then
        as_root mv /etc/apt/sources.list.d/mapscripts-deb-src.sources /etc/apt/sources.list.d/mapscripts-deb-src.list
    fi
    echo "== added deb-src entries; fetching the source lists"
    as_root apt-get update -qq
}

# The Windows and browser builds have no Debian package of libdeflate:
# they compile Debian's source package of the version that libdeflate-dev
# has here, which this unpacks into deps/libdeflate, where CMake looks for
# it. Nothing is fetched when that version is already there.
LIBDEFLATE_SOURCE=deps/libdeflate

ensure_libdeflate_source() {
    ensure_packages "have_header libdeflate.h" libdeflate-dev || return 1
    ensure_packages "command -v dpkg-source" dpkg-dev || return 1
    local version upstream work
    version=$(dpkg-query -W -f='${Version}' libdeflate-dev)
    upstream=${version#*:}
    upstream=${upstream%-*}
    if grep -qs "^#define LIBDEFLATE_VERSION_STRING[[:space:]]*\"$upstream\"" "$LIBDEFLATE_SOURCE/libdeflate.h"; then
        return 0
    fi
    ensure_deb_src || return 1
    echo "== fetching the source of libdeflate $version"
    work=$(mktemp -d)
    if ! (cd "$work" && apt-get source -qq --only-source "libdeflate=$version" >/dev/null 2>"$work/log") ||
        [ ! -e "$work/libdeflate-$upstream/libdeflate.h" ]; then
        cat "$work/log" >&2
        rm -rf "$work"
        echo "missing: the source of libdeflate $version (apt-get source libdeflate=$version) in $LIBDEFLATE_SOURCE" >&2
        return 1
    fi
    rm -rf "$LIBDEFLATE_SOURCE"
    mkdir -p "$(dirname "$LIBDEFLATE_SOURCE")"
    mv "$work/libdeflate-$upstream" "$LIBDEFLATE_SOURCE"
    rm -rf "$work"
}

# MAPSCRIPTS_JOBS, where the machine is shared; every core otherwise.
jobs_for_build() {
    echo "${MAPSCRIPTS_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}

# clang with the sanitizer and libFuzzer runtimes, which Debian packs apart
# from the compiler.
clang_can_fuzz() {
    local probe
    probe=$(mktemp)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
        clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o "$probe" 2>/dev/null
    local status=$?
    rm -f "$probe"
    return $status
}

ensure_clang() {
    ensure_packages clang_can_fuzz clang libclang-rt-dev
}

# The exit status of a stage or script that could not run here: the test
# command counts it as skipped, never as passed.
SKIPPED=77

# Configures and builds a preset of CMakePresets.json, quietly:
#   build_preset PRESET [cmake --build options...]
# A preset's build folder is out/PRESET.
build_preset() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs_for_build)" "$@" >/dev/null
}

# ctest on a preset's build folder, then the reason of each skipped test,
# which ctest itself keeps in its log only:
#   ctest_showing_skips PRESET [ctest options...]
ctest_showing_skips() {
    local preset=$1
    shift
    local status=0
    ctest --preset "$preset" -j "$(jobs_for_build)" "$@" || status=$?
    awk '/: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] [^ ]+ \(/ { print "skipped: " $4 ": " reason }' \
        "out/$preset/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u
    return $status
}

# Debian's emscripten, whose tools run on Node.js with Debian's node-acorn:
# a Node.js from elsewhere finds it through NODE_PATH.
ensure_emscripten() {
    ensure_packages "command -v emcc && command -v em-config && test -d /usr/share/nodejs/acorn" emscripten node-acorn ||
        return 1
    case ":${NODE_PATH:-}:" in
        *:/usr/share/nodejs:*) ;;
        *) export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} ;;
    esac
}

# A Chromium for the page's tests, found on PATH or named by
# MAPSCRIPTS_CHROMIUM; Debian's when there is none.
chromium_path() {
    if [ -n "${MAPSCRIPTS_CHROMIUM:-}" ]; then
        [ -x "$MAPSCRIPTS_CHROMIUM" ] && echo "$MAPSCRIPTS_CHROMIUM"
    else
        command -v chromium || command -v chromium-browser
    fi
}

ensure_chromium() {
    ensure_packages "chromium_path" chromium
}

ensure_node() {
    ensure_packages "command -v node && command -v npm" nodejs npm
}

# What each program of the Windows zip must be: it imports no DLL beyond
# Windows' own and carries this version's resource under its own name.
# Says what is wrong and fails otherwise:
#   check_windows_program EXE
check_windows_program() {
    local exe=$1 name imports version
    name=$(basename "$exe")
    imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
    if [ "$imports" != "KERNEL32.dll msvcrt.dll " ]; then
        echo "$name imports $imports; only KERNEL32.dll and msvcrt.dll are allowed"
        return 1
    fi
    version=$(sed -n 's/^project(mapscripts VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    # The resource's strings are UTF-16.
    if ! strings -el "$exe" | grep -qx "$version" || ! strings -el "$exe" | grep -qx "$name"; then
        echo "$name carries no version resource for $version under its own name"
        return 1
    fi
    echo "  $name: imports ${imports% }; version resource $version"
}

# What no release is built from, as pathspecs for git: the tests and the
# scripts that only check, the benchmark, the fuzzer, the samples, the
# documents and CI files that no package holds, and the committed checksums
# of the release itself. The release's time stamps come from the last
# commit that changed anything else.
release_inputs_left_out() {
    local path
    for path in tests bench fuzz samples .ci README.md CHANGELOG.md doc/DEVELOPING.md 'doc/*.png' action.yml \
        .pre-commit-hooks.yaml scripts/action.sh scripts/pre-commit-check.sh scripts/release-check.sh \
        scripts/package-check.sh scripts/test.sh scripts/windows-tests.sh scripts/valgrind.sh scripts/fuzz.sh \
        scripts/demo.sh scripts/valgrind.supp "$RELEASE_CHECKSUMS"; do
        printf ':(exclude,glob)%s\n' "$path"
    done
}

# The SHA256SUMS of the release of this version, committed before its tag:
# the release check compares a rebuild with it, and the Action checks the
# tarball it downloads against it.
RELEASE_CHECKSUMS=packaging/SHA256SUMS
