# Sourced by the project's scripts. `ensure_packages CHECK PACKAGE...` runs
# CHECK (a command that fails when something is missing) and, when it fails,
# installs the Debian packages, or says what to install where it cannot.

ensure_packages() {
    local check=$1
    shift
    if eval "$check" >/dev/null 2>&1; then
        return 0
    fi
    if command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
        echo "== installing $*"
        if [ ! -e /tmp/.mapscripts-apt-updated ]; then
            apt-get update -qq && touch /tmp/.mapscripts-apt-updated
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    elif command -v sudo >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
        echo "== installing $* (with sudo)"
        sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
    fi
    if ! eval "$check" >/dev/null 2>&1; then
        echo "missing: please install the packages $* (Debian and Ubuntu names)" >&2
        return 1
    fi
}

have_header() {
    printf '#include <%s>\n' "$1" | ${CXX:-c++} -x c++ -fsyntax-only - 2>/dev/null
}

ensure_build_tools() {
    ensure_packages "command -v cmake && command -v make && command -v g++" cmake make g++ &&
    ensure_packages "have_header zlib.h" zlib1g-dev &&
    ensure_packages "have_header gtest/gtest.h" libgtest-dev
}

jobs_for_build() {
    nproc 2>/dev/null || echo 2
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

# ctest, then the reason of each skipped test, which ctest itself keeps in
# its log only.
ctest_showing_skips() {
    local dir=$1
    shift
    local status=0
    ctest --test-dir "$dir" "$@" || status=$?
    awk '/: Skipped$/ { getline reason; next }
         /^\[  SKIPPED \] [^ ]+ \(/ { print "skipped: " $4 ": " reason }' \
        "$dir/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u
    return $status
}
