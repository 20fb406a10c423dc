#!/usr/bin/env bash
# Gets what every build of mapscripts needs, on Debian or Ubuntu: CMake,
# g++, libdeflate (the tool's codec), zlib and GoogleTest (the tests'
# reference and framework), mingw-w64 for the Windows build, emscripten for
# the browser page, and libdeflate's source package, of the same version as
# the library, in deps/libdeflate for the builds that compile it themselves
# (Windows, the browser). Installs with apt-get as root or with sudo, or
# says what to install. What only the tests need (wine, clang, Chromium) the
# test stages get themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-tools.sh
ensure_build_tools
ensure_mingw
ensure_emscripten
ensure_libdeflate_source
echo "deps: ready; libdeflate $(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' \
    "$LIBDEFLATE_SOURCE/libdeflate.h") source in $LIBDEFLATE_SOURCE"
