# libdeflate, the tool's codec, as one target: mapscripts::libdeflate.
#
# A Linux build links Debian's libdeflate-dev. The Windows and browser
# builds have no such package: they compile libdeflate from Debian's source
# package of the same version, which scripts/deps.sh unpacks into
# deps/libdeflate, into a small static library. Its sources are the
# portable lib/*.c and the x86 CPU detection, which compiles to nothing
# for a target without x86 intrinsics such as WebAssembly.
set(MAPSCRIPTS_LIBDEFLATE_SOURCE "${PROJECT_SOURCE_DIR}/deps/libdeflate"
    CACHE PATH "libdeflate's source, for the builds that compile it (scripts/deps.sh puts it there)")

if(WIN32 OR EMSCRIPTEN)
  if(NOT EXISTS "${MAPSCRIPTS_LIBDEFLATE_SOURCE}/libdeflate.h")
    message(FATAL_ERROR "This build compiles libdeflate from its source, and there is none in "
                        "${MAPSCRIPTS_LIBDEFLATE_SOURCE}: run scripts/deps.sh first.")
  endif()
  file(GLOB libdeflate_sources "${MAPSCRIPTS_LIBDEFLATE_SOURCE}/lib/*.c" "${MAPSCRIPTS_LIBDEFLATE_SOURCE}/lib/x86/*.c")
  add_library(libdeflate_from_source STATIC ${libdeflate_sources})
  target_include_directories(libdeflate_from_source SYSTEM PUBLIC "${MAPSCRIPTS_LIBDEFLATE_SOURCE}")
  # Compiled as its own build compiles it, without this project's warnings;
  # its source folder's name reaches no binary.
  set_target_properties(libdeflate_from_source PROPERTIES C_STANDARD 99)
  target_compile_options(libdeflate_from_source PRIVATE -O2 "-ffile-prefix-map=${MAPSCRIPTS_LIBDEFLATE_SOURCE}=libdeflate")
  add_library(mapscripts::libdeflate ALIAS libdeflate_from_source)
  set(MAPSCRIPTS_LIBDEFLATE_LICENSE "${MAPSCRIPTS_LIBDEFLATE_SOURCE}/COPYING")
else()
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  # The static build takes Debian's libdeflate.a into both programs, and
  # carries its licence, which asks for its notice.
  if(MAPSCRIPTS_STATIC)
    find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a)
    set(MAPSCRIPTS_LIBDEFLATE_LICENSE /usr/share/doc/libdeflate-dev/copyright)
  else()
    find_library(LIBDEFLATE_LIBRARY deflate)
  endif()
  if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "libdeflate is missing: run scripts/deps.sh, or install Debian's libdeflate-dev.")
  endif()
  add_library(mapscripts::libdeflate UNKNOWN IMPORTED)
  set_target_properties(mapscripts::libdeflate PROPERTIES IMPORTED_LOCATION "${LIBDEFLATE_LIBRARY}"
                                                          INTERFACE_INCLUDE_DIRECTORIES "${LIBDEFLATE_INCLUDE_DIR}")
endif()
