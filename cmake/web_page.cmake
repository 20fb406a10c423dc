# The browser build: mapscripts.html, one page holding the map layout and
# the gzip work compiled to WebAssembly, with no file layer and no console.
# Configured with Emscripten's toolchain (scripts/web.sh does it).

add_executable(mapscripts_page src/web/page_entry.cpp)
target_link_libraries(mapscripts_page PRIVATE mapscripts_judge)
target_compile_definitions(mapscripts_page PRIVATE MAPSCRIPTS_VERSION="${PROJECT_VERSION}")
set_target_properties(mapscripts_page PROPERTIES SUFFIX .js)
# The WebAssembly goes inside the script (SINGLE_FILE), and the script
# inside the page. The module's memory grows on demand up to 2 GiB, and
# malloc says when it cannot: a map too large to hold gets the tool's own
# message. No eval: the page's security policy allows none.
target_link_options(mapscripts_page PRIVATE
  -lembind
  -sSINGLE_FILE=1
  -sMODULARIZE=1
  -sEXPORT_NAME=createMapscripts
  -sENVIRONMENT=web
  -sFILESYSTEM=0
  -sALLOW_MEMORY_GROWTH=1
  -sMAXIMUM_MEMORY=2GB
  -sABORTING_MALLOC=0
  -sMALLOC=emmalloc
  -sDYNAMIC_EXECUTION=0
  -sEXPORTED_FUNCTIONS=_malloc,_free)

# fflate's zip writer goes inline too: its package as npm installs it from
# src/web/package-lock.json (scripts/web.sh does it).
set(MAPSCRIPTS_FFLATE "" CACHE PATH "fflate's npm package, for the page's zip writer")
if(NOT EXISTS "${MAPSCRIPTS_FFLATE}/umd/index.js")
  message(FATAL_ERROR "The page needs fflate: run scripts/web.sh, or give -DMAPSCRIPTS_FFLATE=DIR")
endif()

set(page_sources
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${MAPSCRIPTS_LIBDEFLATE_LICENSE}
  ${PROJECT_SOURCE_DIR}/src/web/mapscripts.html.in
  ${PROJECT_SOURCE_DIR}/src/web/page.js
  ${MAPSCRIPTS_FFLATE}/umd/index.js
  ${PROJECT_SOURCE_DIR}/cmake/inline_page.cmake)
add_custom_command(OUTPUT mapscripts.html
  COMMAND ${CMAKE_COMMAND}
          -DTEMPLATE=${PROJECT_SOURCE_DIR}/src/web/mapscripts.html.in
          -DMODULE=$<TARGET_FILE:mapscripts_page>
          -DSCRIPT=${PROJECT_SOURCE_DIR}/src/web/page.js
          -DVERSION=${PROJECT_VERSION}
          -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
          -DLIBDEFLATE_LICENSE=${MAPSCRIPTS_LIBDEFLATE_LICENSE}
          -DFFLATE=${MAPSCRIPTS_FFLATE}
          -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/mapscripts.html
          -P ${PROJECT_SOURCE_DIR}/cmake/inline_page.cmake
  DEPENDS mapscripts_page ${page_sources}
  VERBATIM)
add_custom_target(page ALL DEPENDS mapscripts.html)
