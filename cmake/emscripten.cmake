# Emscripten's own toolchain, wherever the installed emscripten keeps it
# (Debian's in /usr/share/emscripten): em-config knows.
find_program(MAPSCRIPTS_EM_CONFIG em-config)
if(NOT MAPSCRIPTS_EM_CONFIG)
  message(FATAL_ERROR "The page is built with emscripten, and there is no em-config on PATH: "
                      "install Debian's emscripten (scripts/web.sh does).")
endif()
execute_process(COMMAND ${MAPSCRIPTS_EM_CONFIG} EMSCRIPTEN_ROOT
                OUTPUT_VARIABLE MAPSCRIPTS_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
include(${MAPSCRIPTS_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
